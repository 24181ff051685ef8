{{define "order"}}order=theme-north{{end}}
{{define "themename"}}theme=north{{end}}
