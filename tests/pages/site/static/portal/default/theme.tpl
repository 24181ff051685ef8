{{define "order"}}order=theme-default{{end}}
{{define "themename"}}theme=default{{end}}
