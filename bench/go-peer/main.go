// go-peer serves the portal's landing page from the same template files with Go's
// html/template, so the benchmark can set the portal against a plain Go server.
//
//	go-peer -listen 127.0.0.1:8090 -base /path/to/site/ -config portal.toml -parse once
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"html/template"
	"log"
	"net/http"
	"os"
	"sort"
	"strings"
	"time"
)

type Items struct {
	QuickPay       bool
	PlenxCards     bool
	Portal         map[string]string
	KWHCredit      float64
	ESTDays        int16
	CurrencyWallet float32
	UnitWallet     float64
	ArrearsOwed    float64
	Name           string
	Account        string
	SuccessMessage string
	ErrorMessage   string
	InfoMessage    string
	PreMoney       string
	PostMoney      string
	LowCredit      bool
}

type Page struct {
	LoggedIn  bool
	Message   string
	PageItems Items
}

var funcs = template.FuncMap{
	"formatDate":          formatDate,
	"convertWatts":        func(w float64) float64 { return w / 1000 },
	"marshal":             marshal,
	"formatSTS":           formatSTS,
	"loginBlocksClass":    loginBlocksClass,
	"overviewBlocksClass": overviewBlocksClass,
	"transactionType":     transactionType,
	// The portal adds the file's version; the peer's pages need only a URL.
	"asset":               func(p string) string { return "/static/" + p },
}

func formatDate(v interface{}) string {
	const layout = "2006-01-02 15:04"
	switch d := v.(type) {
	case time.Time:
		return d.Format(layout)
	case int64:
		return time.Unix(d, 0).Format(layout)
	case int:
		return time.Unix(int64(d), 0).Format(layout)
	case string:
		if t, err := time.Parse("2006-01-02 15:04:05", d); err == nil {
			return t.Format(layout)
		}
		return time.Time{}.Format(layout)
	}
	return time.Now().Format(layout)
}

func marshal(v interface{}) template.JS {
	b, err := json.MarshalIndent(v, "", "  ")
	if err != nil {
		return ""
	}
	return template.JS(b)
}

// formatSTS groups a 20-digit meter token in fours for reading.
func formatSTS(t string) string {
	if t == "" {
		return ""
	}
	var b strings.Builder
	for i := 0; i < 20; i += 4 {
		if i < len(t) {
			end := i + 4
			if end > len(t) {
				end = len(t)
			}
			b.WriteString(t[i:end])
		}
		b.WriteByte(' ')
	}
	return strings.TrimSpace(b.String())
}

func loginBlocksClass(pc, qp bool) string {
	switch {
	case pc && qp:
		return "col-xs-12 col-md-4"
	case pc || qp:
		return "col-xs-12 col-md-6"
	}
	return "col-xs-12 col-md-4 offset-md-4"
}

func overviewBlocksClass(pc bool) string {
	if pc {
		return "col-xs-12 col-md-4"
	}
	return "col-xs-12 col-md-6"
}

func transactionType(t string) string {
	switch t {
	case "CC":
		return "Card payment"
	case "PC":
		return "Voucher"
	}
	return t
}

// config holds what the landing page shows, read from the portal's TOML file.
type config struct {
	QuickPay, PlenxCards bool
	SystemUser           string
	SystemPass           string
	CSP                  string
	Portals              map[string]string // Name -> DisplayName
}

// normKey compares keys as the portal does: ignoring case and underscores.
func normKey(k string) string {
	return strings.ToLower(strings.ReplaceAll(strings.TrimSpace(k), "_", ""))
}

// readConfig understands just enough TOML for the settings above: top-level
// `key = value` lines and [Portals.KEY] tables; everything else is skipped.
func readConfig(path string) (config, error) {
	c := config{Portals: map[string]string{}}
	f, err := os.Open(path)
	if err != nil {
		return c, err
	}
	defer f.Close()
	type portal struct{ name, display string }
	portals := map[string]*portal{}
	var cur *portal
	inTop := true
	sc := bufio.NewScanner(f)
	for sc.Scan() {
		line := strings.TrimSpace(sc.Text())
		if line == "" || line[0] == '#' {
			continue
		}
		if line[0] == '[' {
			inTop, cur = false, nil
			sect := strings.Trim(line, "[] ")
			if i := strings.IndexByte(sect, '.'); i > 0 && normKey(sect[:i]) == "portals" {
				key := strings.Trim(sect[i+1:], `"`)
				cur = &portal{name: key}
				portals[key] = cur
			}
			continue
		}
		eq := strings.IndexByte(line, '=')
		if eq < 0 {
			continue
		}
		k, raw := normKey(line[:eq]), strings.TrimSpace(line[eq+1:])
		val := raw
		if strings.HasPrefix(raw, `"`) {
			if end := strings.IndexByte(raw[1:], '"'); end >= 0 {
				val = raw[1 : end+1]
			}
		} else if i := strings.IndexByte(raw, '#'); i >= 0 {
			val = strings.TrimSpace(raw[:i])
		}
		switch {
		case inTop && k == "quickpay":
			c.QuickPay = val == "true"
		case inTop && k == "plenxcards":
			c.PlenxCards = val == "true"
		case inTop && k == "systemuser":
			c.SystemUser = val
		case inTop && k == "systempass":
			c.SystemPass = val
		case inTop && k == "contentsecuritypolicy":
			c.CSP = val
		case cur != nil && k == "name":
			cur.name = val
		case cur != nil && k == "displayname":
			cur.display = val
		}
	}
	if err := sc.Err(); err != nil {
		return c, err
	}
	for _, p := range portals {
		c.Portals[p.name] = p.display
	}
	return c, nil
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8090", "listen address")
	base := flag.String("base", "site/", "BaseDir: prefix of the template paths, ending in /")
	cfgPath := flag.String("config", "", "portal TOML file to take the portals and blocks from")
	portalsFlag := flag.String("portals", "north=North Valley Power,south=Südstrom Energie",
		"NAME=DISPLAY,... when -config is not given")
	parse := flag.String("parse", "once", "request: parse the files on every request; once: at start-up")
	flag.Parse()

	cfg := config{QuickPay: true, PlenxCards: true, SystemUser: "u", SystemPass: "p",
		Portals: map[string]string{}}
	if *cfgPath != "" {
		var err error
		if cfg, err = readConfig(*cfgPath); err != nil {
			log.Fatalf("reading %s: %v", *cfgPath, err)
		}
	} else {
		for _, kv := range strings.Split(*portalsFlag, ",") {
			if name, display, ok := strings.Cut(kv, "="); ok {
				cfg.Portals[name] = display
			}
		}
	}

	files := []string{*base + "static/_base.html", *base + "static/index.html",
		*base + "static/portal/default/theme.tpl"}
	parseSet := func() (*template.Template, error) {
		return template.New("_base.html").Funcs(funcs).ParseFiles(files...)
	}

	var load func() (*template.Template, error)
	switch *parse {
	case "request":
		load = parseSet
	case "once":
		t, err := parseSet()
		if err != nil {
			log.Fatal(err)
		}
		load = func() (*template.Template, error) { return t, nil }
	default:
		fmt.Fprintln(os.Stderr, "-parse must be request or once")
		os.Exit(2)
	}

	names := make([]string, 0, len(cfg.Portals))
	for n := range cfg.Portals {
		names = append(names, n)
	}
	sort.Strings(names)
	log.Printf("[INFO] serving %s on %s (parse %s, portals %s)", *base, *listen, *parse,
		strings.Join(names, ", "))

	mux := http.NewServeMux()
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		start := time.Now()
		status := landing(w, r, load, &cfg)
		log.Printf("[INFO] %s '%s' %d %s from %s", r.Method, r.URL.Path, status,
			time.Since(start), r.RemoteAddr)
	})
	srv := &http.Server{Addr: *listen, Handler: mux, ReadHeaderTimeout: 10 * time.Second,
		IdleTimeout: 75 * time.Second}
	if err := srv.ListenAndServe(); err != nil && !errors.Is(err, http.ErrServerClosed) {
		log.Fatal(err)
	}
}

func landing(w http.ResponseWriter, r *http.Request, load func() (*template.Template, error),
	cfg *config) int {
	// The headers the portal sends on every page that do not depend on a session.
	h := w.Header()
	h.Set("Cache-Control", "no-store")
	h.Set("X-Content-Type-Options", "nosniff")
	h.Set("X-Frame-Options", "DENY")
	h.Set("Referrer-Policy", "same-origin")
	if cfg.CSP != "" {
		h.Set("Content-Security-Policy", cfg.CSP)
	}
	if r.URL.Path != "/" {
		http.NotFound(w, r)
		return http.StatusNotFound
	}
	t, err := load()
	if err != nil {
		log.Printf("[ERROR] %v", err)
		http.Error(w, "Internal Server Error", http.StatusInternalServerError)
		return http.StatusInternalServerError
	}
	page := Page{PageItems: Items{
		QuickPay:   cfg.QuickPay,
		PlenxCards: cfg.PlenxCards && cfg.SystemUser != "" && cfg.SystemPass != "",
		Portal:     cfg.Portals,
	}}
	var buf bytes.Buffer
	if err := t.Execute(&buf, page); err != nil {
		log.Printf("[ERROR] %v", err)
		http.Error(w, "Internal Server Error", http.StatusInternalServerError)
		return http.StatusInternalServerError
	}
	h.Set("Content-Type", "text/html; charset=utf-8")
	h.Set("Content-Length", fmt.Sprint(buf.Len()))
	w.WriteHeader(http.StatusOK)
	if r.Method != http.MethodHead {
		w.Write(buf.Bytes())
	}
	return http.StatusOK
}
