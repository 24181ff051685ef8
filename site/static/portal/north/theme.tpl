{{/* North Valley Power: green theme. Only theme blocks here. */}}
{{define "themeHead"}}<link rel="stylesheet" href="{{asset "portal/north/theme.css"}}">
<link rel="manifest" href="/static/portal/north/manifest.webmanifest">
<meta name="theme-color" content="#0b6b47">
<link rel="apple-touch-icon" href="/static/portal/north/icon-192.png">{{end}}
{{define "brand"}}{{t "North Valley Power"}}{{end}}
{{define "footer"}}{{t "North Valley Power customer service · 0800 555 0101 · help@north.example"}}{{end}}
{{define "purchaseHint"}}
        <aside class="alert alert-secondary demo-hint" aria-label="{{t "Demo cards"}}">
          <strong>{{t "Demo portal:"}}</strong> {{t "pay with test card {card} (any future expiry, any 3-digit code)." "card" "4111 1111 1111 1111"}}
          {{t "Card {card} is always declined." "card" "4000 0000 0000 0002"}}
        </aside>
{{- end}}
