{{- /* list */ -}}
{{range $i, $t := .Transactions}}{{if eq $i 0}}first{{else if gt $t.Units 1.5}}big{{else}}{{break}}{{end}}
{{$t.Login}} {{formatDate $t.Timestamp}} {{formatSTS $t.STSToken}} {{printf "%.2f %v %T" $t.Arrears $t.Amount $t}}{{end}}
{{with .Readings}}{{len .}}{{else}}none{{end}} {{index .Transactions 1}} {{slice .Name 1 3}}
{{and .Status .Email | not}} {{or 0 "" .Motd}} {{convertWatts 1500}} {{loginBlocksClass true false}}
{{block "b" .}}{{html .Name}}{{js .Name}}{{urlquery .Name}}{{end}}{{$x := 1}}{{$x = 2}}{{$x}}
