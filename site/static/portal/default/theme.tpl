{{/* Default theme: the landing page and any portal without a theme of its own.
     A theme defines only theme blocks, never a page's content blocks. */}}
{{define "themeHead"}}<link rel="stylesheet" href="{{asset "portal/default/theme.css"}}">
<link rel="manifest" href="/static/portal/default/manifest.webmanifest">
<meta name="theme-color" content="#1d4f91">
<link rel="apple-touch-icon" href="/static/portal/default/icon-192.png">{{end}}
{{define "brand"}}{{t "Prepaid Electricity"}}{{end}}
{{define "footer"}}{{t "Prepaid electricity self-service · open day and night"}}{{end}}
