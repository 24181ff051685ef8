{{/* Default theme: the landing page and any portal without a theme of its own.
     A theme defines only theme blocks, never a page's content blocks. */}}
{{define "themeHead"}}<link rel="stylesheet" href="{{asset "portal/default/theme.css"}}">{{end}}
{{define "brand"}}Prepaid Electricity{{end}}
{{define "footer"}}Prepaid electricity self-service · open day and night{{end}}
