// go-peer serves the portal's landing page and signed-in overview from the same template
// files with Go's html/template, with the portal's session cookie sealed on every answer
// and the overview's backend calls made with net/http, so the benchmark can set the
// portal against a plain Go server doing the same work.
//
//	go-peer -listen 127.0.0.1:8090 -base /path/to/site/ -config portal.toml -parse once \
//	  -backend-ca ca.pem
package main

import (
	"bufio"
	"bytes"
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"html/template"
	"log"
	"net/http"
	"os"
	"path"
	"sort"
	"strconv"
	"strings"
	"sync"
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
	LocAddress1    string
	LocAddress2    string
	Account        string
	SerialNumber   string
	Com            string
	Usage          *[]dailyUsage
	Transactions   *[]transaction
	SuccessMessage string
	ErrorMessage   string
	Chart          *usageChart
	InfoMessage    string
	PreMoney       string
	PostMoney      string
	Contract       string
	LocName        string
	MonthlyUsage   *[]monthlyUsage
	MonthlyChart   *usageChart
	LowCredit      bool
	Form           map[string]string
	Voucher        *struct{ Amount, Token, Transaction string }
	Forecast       *forecast
	Insights       *[]insight
	RecentTokens   *[]transaction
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
	b, err := json.MarshalIndent(v, " ", " ")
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

type portalConfig struct {
	Name, DisplayName, URL, WebRoot string
	Languages                       []string
}

// config holds what the pages show and the backend and cookie settings, read from the
// portal's TOML file.
type config struct {
	QuickPay, PlenxCards bool
	SystemUser           string
	SystemPass           string
	CSP                  string
	HMACKey, BlockKey    []byte
	Portals              map[string]portalConfig // by Name
}

// normKey compares keys as the portal does: ignoring case and underscores.
func normKey(k string) string {
	return strings.ToLower(strings.ReplaceAll(strings.TrimSpace(k), "_", ""))
}

// tomlStrings reads a one-line array of plain strings: ["en", "de"].
func tomlStrings(raw string) []string {
	raw = strings.TrimSpace(raw)
	if !strings.HasPrefix(raw, "[") {
		return nil
	}
	end := strings.IndexByte(raw, ']')
	if end < 0 {
		return nil
	}
	var out []string
	for _, item := range strings.Split(raw[1:end], ",") {
		if item = strings.Trim(strings.TrimSpace(item), `"`); item != "" {
			out = append(out, item)
		}
	}
	return out
}

// readConfig understands just enough TOML for the settings above: top-level
// `key = value` lines and [Portals.KEY] tables; everything else is skipped.
func readConfig(path string) (config, error) {
	c := config{Portals: map[string]portalConfig{}}
	f, err := os.Open(path)
	if err != nil {
		return c, err
	}
	defer f.Close()
	var portals []*portalConfig
	var cur *portalConfig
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
				cur = &portalConfig{Name: strings.Trim(sect[i+1:], `"`)}
				portals = append(portals, cur)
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
		case inTop && (k == "hmackey" || k == "blockkey"):
			key, err := hex.DecodeString(val)
			if err != nil {
				return c, fmt.Errorf("%s: value is not valid hexadecimal", line[:eq])
			}
			if k == "hmackey" {
				c.HMACKey = key
			} else {
				c.BlockKey = key
			}
		case cur != nil && k == "name":
			cur.Name = val
		case cur != nil && k == "displayname":
			cur.DisplayName = val
		case cur != nil && k == "url":
			cur.URL = val
		case cur != nil && k == "webroot":
			cur.WebRoot = val
		case cur != nil && k == "languages":
			cur.Languages = tomlStrings(raw)
		}
	}
	if err := sc.Err(); err != nil {
		return c, err
	}
	for _, p := range portals {
		c.Portals[p.Name] = *p
	}
	return c, nil
}

// assetURL gives a static file's URL with its version, as the portal does:
// v= the first 8 hex digits of its SHA-256. Each file is read once.
func assetURL(base string) func(string) string {
	var versions sync.Map
	return func(p string) string {
		clean := path.Clean("/static/" + p)
		if v, ok := versions.Load(clean); ok {
			return v.(string)
		}
		url := clean
		if content, err := os.ReadFile(base + clean[1:]); err == nil {
			sum := sha256.Sum256(content)
			url += "?v=" + hex.EncodeToString(sum[:4])
		}
		versions.Store(clean, url)
		return url
	}
}

type server struct {
	cfg      config
	cookies  *cookieCodec
	backend  *backend
	together bool
	landing  func() (*template.Template, error)
	// By portal name; "" is the default theme's.
	overview map[string]func() (*template.Template, error)
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8090", "listen address")
	base := flag.String("base", "site/", "BaseDir: prefix of the template paths, ending in /")
	cfgPath := flag.String("config", "", "portal TOML file: portals, blocks, cookie keys, backends")
	parse := flag.String("parse", "once", "request: parse the files on every request; once: at start-up")
	caFile := flag.String("backend-ca", "", "CA certificates (PEM) the backends' certificates are checked against; empty: the system's")
	calls := flag.String("backend-calls", "together", "the overview's two balance calls: together (at once) or serial")
	timeout := flag.Duration("backend-timeout", 30*time.Second, "whole backend call, as the portal's BackendTimeout")
	idle := flag.Int("backend-idle", 4096, "idle backend connections kept (the slow runs hold up to 4,000 calls at once)")
	flag.Parse()

	if *cfgPath == "" {
		log.Fatal("-config is required: the cookie keys and portals come from the portal's file")
	}
	cfg, err := readConfig(*cfgPath)
	if err != nil {
		log.Fatalf("reading %s: %v", *cfgPath, err)
	}
	cookies, err := newCookieCodec(cfg.HMACKey, cfg.BlockKey)
	if err != nil {
		log.Fatal(err)
	}
	if *calls != "together" && *calls != "serial" {
		fmt.Fprintln(os.Stderr, "-backend-calls must be together or serial")
		os.Exit(2)
	}
	be, err := newBackend(*caFile, *timeout, *idle, cfg.Portals)
	if err != nil {
		log.Fatalf("backend: %v", err)
	}

	asset := assetURL(*base)
	theme := func(portal string) string {
		if portal != "" {
			if _, err := os.Stat(*base + "static/portal/" + portal + "/theme.tpl"); err == nil {
				return *base + "static/portal/" + portal + "/theme.tpl"
			}
		}
		return *base + "static/portal/default/theme.tpl"
	}
	parseSet := func(page, portal string, offered []string) func() (*template.Template, error) {
		files := []string{*base + "static/_base.html", *base + "static/" + page, theme(portal)}
		fm := template.FuncMap{"asset": asset}
		for k, v := range funcs {
			fm[k] = v
		}
		for k, v := range languageFuncs(offered) {
			fm[k] = v
		}
		return func() (*template.Template, error) {
			return template.New("_base.html").Funcs(fm).ParseFiles(files...)
		}
	}
	loader := func(set func() (*template.Template, error)) func() (*template.Template, error) {
		switch *parse {
		case "request":
			return set
		case "once":
			t, err := set()
			if err != nil {
				log.Fatal(err)
			}
			return func() (*template.Template, error) { return t, nil }
		}
		fmt.Fprintln(os.Stderr, "-parse must be request or once")
		os.Exit(2)
		return nil
	}

	names := make([]string, 0, len(cfg.Portals))
	all := []string{"en"}
	for n, p := range cfg.Portals {
		names = append(names, n)
		for _, l := range p.Languages {
			if !contains(all, l) {
				all = append(all, l)
			}
		}
	}
	sort.Strings(names)
	s := &server{cfg: cfg, cookies: cookies, backend: be, together: *calls == "together",
		landing: loader(parseSet("index.html", "", all)), overview: map[string]func() (*template.Template, error){}}
	for _, n := range names {
		offered := cfg.Portals[n].Languages
		if len(offered) == 0 {
			offered = []string{"en"}
		}
		s.overview[n] = loader(parseSet("overview.html", n, offered))
	}
	log.Printf("[INFO] serving %s on %s (parse %s, backend calls %s, portals %s)", *base, *listen,
		*parse, *calls, strings.Join(names, ", "))

	mux := http.NewServeMux()
	mux.HandleFunc("/", s.logged(s.landingPage))
	mux.HandleFunc("/overview", s.logged(s.overviewPage))
	srv := &http.Server{Addr: *listen, Handler: mux, ReadHeaderTimeout: 10 * time.Second,
		IdleTimeout: 75 * time.Second}
	if err := srv.ListenAndServe(); err != nil && !errors.Is(err, http.ErrServerClosed) {
		log.Fatal(err)
	}
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

// logged writes a log line per request, as the portal does.
func (s *server) logged(page func(http.ResponseWriter, *http.Request) int) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		start := time.Now()
		status := page(w, r)
		log.Printf("[INFO] %s '%s' %d %s from %s", r.Method, r.URL.Path, status,
			time.Since(start), r.RemoteAddr)
	}
}

// The headers the portal sends on every page.
func (s *server) pageHeaders(h http.Header) {
	h.Set("Cache-Control", "no-store")
	h.Set("X-Content-Type-Options", "nosniff")
	h.Set("X-Frame-Options", "DENY")
	h.Set("Referrer-Policy", "same-origin")
	if s.cfg.CSP != "" {
		h.Set("Content-Security-Policy", s.cfg.CSP)
	}
}

func plainError(w http.ResponseWriter, text string, status int) int {
	http.Error(w, text, status)
	return status
}

// finish seals the session into the answer's cookie, then sends the status and body.
func (s *server) finish(w http.ResponseWriter, r *http.Request, sess *session, now time.Time,
	status int, body []byte) int {
	if err := s.cookies.write(w.Header(), sess, now); err != nil {
		log.Printf("%v", err)
		w.Header().Del("Set-Cookie")
		return plainError(w, "Internal Server Error", http.StatusInternalServerError)
	}
	if body != nil {
		w.Header().Set("Content-Type", "text/html; charset=utf-8")
		w.Header().Set("Content-Length", strconv.Itoa(len(body)))
	}
	w.WriteHeader(status)
	if r.Method != http.MethodHead && body != nil {
		w.Write(body)
	}
	return status
}

func render(load func() (*template.Template, error), page Page) ([]byte, error) {
	t, err := load()
	if err != nil {
		return nil, err
	}
	var buf bytes.Buffer
	if err := t.Execute(&buf, page); err != nil {
		return nil, err
	}
	return buf.Bytes(), nil
}

// take returns a one-time message and removes it.
func take(sess *session, key string) string {
	v := sess.Data[key]
	delete(sess.Data, key)
	return v
}

func (s *server) landingPage(w http.ResponseWriter, r *http.Request) int {
	now := time.Now()
	sess := s.cookies.load(r, now)
	s.pageHeaders(w.Header())
	if r.URL.Path != "/" {
		s.cookies.write(w.Header(), sess, now)
		return plainError(w, "404 page not found", http.StatusNotFound)
	}
	if _, ok := sessionUser(sess); ok {
		w.Header().Set("Location", "/overview")
		return s.finish(w, r, sess, now, http.StatusSeeOther, nil)
	}
	portals := map[string]string{}
	for _, p := range s.cfg.Portals {
		portals[p.Name] = p.DisplayName
	}
	page := Page{PageItems: Items{
		QuickPay:    s.cfg.QuickPay,
		PlenxCards:  s.cfg.PlenxCards && s.cfg.SystemUser != "" && s.cfg.SystemPass != "",
		Portal:      portals,
		InfoMessage: take(sess, "loginInfo"),
	}}
	page.Message = take(sess, "loginMessage")
	body, err := render(s.landing, page)
	if err != nil {
		log.Printf("[ERROR] %v", err)
		return plainError(w, "Internal Server Error", http.StatusInternalServerError)
	}
	return s.finish(w, r, sess, now, http.StatusOK, body)
}

func (s *server) overviewPage(w http.ResponseWriter, r *http.Request) int {
	now := time.Now()
	sess := s.cookies.load(r, now)
	s.pageHeaders(w.Header())
	u, ok := sessionUser(sess)
	if !ok {
		sess.Data["loginMessage"] = "you must login to access this page"
		w.Header().Set("Location", "/")
		return s.finish(w, r, sess, now, http.StatusSeeOther, nil)
	}
	load, ok := s.overview[u.Portal]
	if !ok {
		return plainError(w, "Internal Server Error", http.StatusInternalServerError)
	}
	replies, errs := s.backend.balances(r.Context(), u, s.together)
	if errs[0] != nil {
		log.Printf("[ERROR] %v", errs[0])
		return plainError(w, errs[0].Error(), http.StatusInternalServerError)
	}
	if errs[1] != nil {
		log.Printf("[ERROR] %v", errs[1])
	}
	items := overviewItems(replies[0], replies[1], s.cfg.PlenxCards, 3)
	page := Page{LoggedIn: true, Message: take(sess, "overviewMessage"), PageItems: items}
	body, err := render(load, page)
	if err != nil {
		log.Printf("[ERROR] %v", err)
		return plainError(w, "Internal Server Error", http.StatusInternalServerError)
	}
	return s.finish(w, r, sess, now, http.StatusOK, body)
}
