{{define "t"}}<b>{{.}}</b>{{end}}<p title="{{.Name}}" data-x={{.Motd}}>{{.Name | printf "%q"}}</p>
<a href="/h?q={{.Name}}&u={{.Message}}">{{.Message}}</a><a href="{{.Message}}">x</a>
<script>var a = {{.Name}}; var b = "{{.Motd}}"; var r = /{{.Name}}/; var m = {{marshal .}};</script>
<style>p { color: {{.Motd}}; background: url("{{.Message}}") }</style>
<textarea>{{.Name}}</textarea><!-- {{.Name}} -->{{template "t" .Email}}
