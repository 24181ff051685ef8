{{/* North Valley Power: green theme. Only theme blocks here. */}}
{{define "themeHead"}}<link rel="stylesheet" href="/static/portal/north/theme.css">
<link rel="manifest" href="/static/portal/north/manifest.webmanifest">
<meta name="theme-color" content="#0b6b47">
<link rel="apple-touch-icon" href="/static/portal/north/icon-192.png">{{end}}
{{define "brand"}}North Valley Power{{end}}
{{define "footer"}}North Valley Power customer service · 0800 555 0101 · help@north.example{{end}}
{{define "purchaseHint"}}
        <aside class="alert alert-secondary demo-hint" aria-label="Demo cards">
          <strong>Demo portal:</strong> pay with test card <code>4111 1111 1111 1111</code> (any future expiry, any 3-digit code).
          Card <code>4000 0000 0000 0002</code> is always declined.
        </aside>
{{- end}}
