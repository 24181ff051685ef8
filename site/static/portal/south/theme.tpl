{{/* Südstrom Energie: warm red-orange theme. Only theme blocks here. */}}
{{define "themeHead"}}<link rel="stylesheet" href="{{asset "portal/south/theme.css"}}">
<link rel="manifest" href="/static/portal/south/manifest.webmanifest">
<meta name="theme-color" content="#a63d12">
<link rel="apple-touch-icon" href="/static/portal/south/icon-192.png">{{end}}
{{define "brand"}}{{t "Südstrom Energie"}}{{end}}
{{define "footer"}}{{t "Südstrom Energie · customer care 0800 555 0202 · care@south.example"}}{{end}}
{{define "purchaseHint"}}
        <aside class="alert alert-secondary demo-hint" aria-label="{{t "Demo cards"}}">
          <strong>{{t "Demo portal:"}}</strong> {{t "pay with test card {card} (any future expiry, any 3-digit code)." "card" "4111 1111 1111 1111"}}
          {{t "Card {card} is always declined." "card" "4000 0000 0000 0002"}}
        </aside>
{{- end}}
{{- /* This utility's own words for transaction types; others fall back to the default. */}}
{{define "transactionType"}}{{if eq . "CC"}}{{t "Card top-up"}}{{else if eq . "PC"}}{{t "Voucher card"}}{{else}}{{transactionType .}}{{end}}{{end}}
{{define "emergencyCredit"}}
        <p class="mb-0 emergency-credit"><strong>{{t "Emergency credit:"}}</strong> {{t "press 0 and then # on your meter's keypad for 5 kWh of emergency credit, paid back with your next top-up."}}</p>
{{- end}}
