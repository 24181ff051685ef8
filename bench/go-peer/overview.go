package main

// The signed-in overview: the session's user, two "balance" calls to the backend as the
// portal makes them (HTTPS, Basic credentials, the same query), and the page built from
// the reply the way the portal builds it (chart, monthly usage, forecast, insights).

import (
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io"
	"math"
	"net/http"
	"net/url"
	"os"
	"sort"
	"strings"
	"sync"
	"time"
)

type user struct {
	Portal, Login, Account, Password, SerialNumber string
}

type transaction struct {
	Transaction  int64
	Timestamp    string
	Created      string
	Login        string
	SerialNumber string
	STSToken     string
	Units        float64
	Unit         string
	Type         string
	Arrears      float32
	Services     float64
	Amount       float32
	Due          string
	GovNum       string
	VendorNumber string
}

type usageDay struct {
	Timestamp  int64
	Timestamp2 string
	Created    string
	UsageDiff  float64
}

type usageMonth struct {
	Timestamp int64
	Created   string
	UsageDiff float64
}

// The reply fields the overview reads; the backend's lower-case keys match them.
type apiResponse struct {
	Status, Message                   string
	Error                             int16
	Com, Account, SerialNumber, Name  string
	LocAddress1, LocAddress2, LocName string
	Contract, MNYPlace, MNYSymbol     string
	ESTREMDays                        int16
	Wallet                            float32
	UnitWallet, ArrearsBalance        float64
	Transactions                      *[]transaction
	UsageDay                          *[]usageDay
	UsageMTH                          *[]usageMonth
}

type graph struct {
	ColumnWidth     float32 `json:"columnWidth"`
	CornerRadiusTop int8    `json:"cornerRadiusTop"`
	DashLength      int8    `json:"dashLength"`
	FillAlphas      float32 `json:"fillAlphas"`
	ID              string  `json:"id"`
	LineAlpha       float32 `json:"lineAlpha"`
	Title           string  `json:"title"`
	Type            string  `json:"type"`
	ValueField      string  `json:"valueField"`
}

type valueAxes struct {
	ID    string `json:"id"`
	Title string `json:"title"`
}

type chartTitle struct {
	ID   string `json:"id"`
	Size int16  `json:"size"`
	Text string `json:"text"`
}

type dataProvider struct {
	Date string  `json:"date"`
	KWH  float64 `json:"kWh"`
}

type usageChart struct {
	Type             string `json:"type"`
	CategoryField    string `json:"categoryField"`
	ColumnSpacing    int8   `json:"ColumnSpacing"`
	DataDateFormat   string `json:"dataDateFormat"`
	AutoMarginOffset int16  `json:"autoMarginOffset"`
	MarginRight      int16  `json:"marginRight"`
	MarginTop        int16  `json:"marginTop"`
	AccessibleTitle  string `json:"accessibleTitle"`
	StartDuration    int8   `json:"statDuration"`
	FontSize         int16  `json:"FontSize"`
	Theme            string `json:"Theme"`
	CategoryAxis     struct {
		GridPosition string `json:"gridPosition"`
		ParseDates   bool   `json:"parseDates"`
	} `json:"categoryAxis"`
	ChartCursor struct {
		Enabled     bool   `json:"enabled"`
		CursorColor string `json:"cursorColor"`
	} `json:"chartCursor"`
	ChartScrollbar struct {
		Enabled bool `json:"enabled"`
	} `json:"chartScrollbar"`
	TrendLines []byte         `json:"trendLines"`
	Graphs     []graph        `json:"graphs"`
	Guides     []byte         `json:"guides"`
	ValueAxes  []valueAxes    `json:"valueAxes"`
	AllLabels  []byte         `json:"allLabels"`
	Balloon    []byte         `json:"balloon"`
	Titles     []chartTitle   `json:"titles"`
	Data       []dataProvider `json:"dataProvider"`
}

type dailyUsage struct {
	Timestamp string
	UsageDiff float64
}

type monthlyUsage struct {
	Month, Label string
	UsageDiff    float64
}

type forecast struct {
	NoCredit, Estimated           bool
	Days                          int64
	Until, Sentence, Credit, Note string
}

type insight struct{ Key, Label, Value string }

func chartFrame(title, dateFormat string) *usageChart {
	c := &usageChart{Type: "serial", CategoryField: "date", ColumnSpacing: 3,
		DataDateFormat: dateFormat, AutoMarginOffset: 40, MarginRight: 60, MarginTop: 60,
		AccessibleTitle: title, StartDuration: 1, FontSize: 13, Theme: "light"}
	c.CategoryAxis.GridPosition, c.CategoryAxis.ParseDates = "start", true
	c.ChartCursor.Enabled, c.ChartCursor.CursorColor = true, "#777777"
	c.ChartScrollbar.Enabled = true
	c.TrendLines, c.Guides, c.AllLabels, c.Balloon = []byte{}, []byte{}, []byte{}, []byte{}
	c.Graphs = []graph{{ColumnWidth: 0.44, CornerRadiusTop: 8, DashLength: 4, FillAlphas: 1,
		ID: "AmGraph-1", LineAlpha: 0.44, Title: "graph 1", Type: "column", ValueField: "kWh"}}
	c.ValueAxes = []valueAxes{{ID: "valueAxis-1", Title: "kWh"}}
	c.Titles = []chartTitle{{ID: "Title-1", Size: 15, Text: title}}
	return c
}

func usageChartOf(days []usageDay) *usageChart {
	c := chartFrame("Recent Energy Usage", "YYYY-MM-DD")
	sorted := append([]usageDay(nil), days...)
	sort.Slice(sorted, func(i, j int) bool { return sorted[i].Timestamp < sorted[j].Timestamp })
	for _, d := range sorted {
		c.Data = append(c.Data, dataProvider{Date: d.Timestamp2, KWH: d.UsageDiff / 1000})
	}
	return c
}

func monthOf(m usageMonth) string {
	if m.Timestamp > 0 {
		t := time.Unix(m.Timestamp, 0).UTC()
		if t.Year() < 1 || t.Year() > 9999 {
			return ""
		}
		return fmt.Sprintf("%04d-%02d", t.Year(), int(t.Month()))
	}
	c := m.Created
	if len(c) >= 7 && c[4] == '-' && c[:4] != "0000" {
		if _, err := time.Parse("2006-01", c[:7]); err == nil {
			return c[:7]
		}
	}
	return ""
}

func monthlyUsageOf(records *[]usageMonth, current string) []monthlyUsage {
	if records == nil {
		return nil
	}
	byMonth := map[string]float64{}
	for _, r := range *records {
		if m := monthOf(r); m != "" {
			byMonth[m] += r.UsageDiff
		}
	}
	months := make([]string, 0, len(byMonth))
	for m := range byMonth {
		months = append(months, m)
	}
	sort.Strings(months)
	var out []monthlyUsage
	for _, m := range months {
		t, _ := time.Parse("2006-01", m)
		label := t.Format("Jan 2006")
		if m == current {
			label += " (so far)"
		}
		out = append(out, monthlyUsage{Month: m, Label: label, UsageDiff: byMonth[m]})
	}
	return out
}

func monthlyChartOf(months []monthlyUsage) *usageChart {
	c := chartFrame("Monthly Energy Usage", "YYYY-MM")
	c.CategoryAxis.ParseDates = false
	for _, m := range months {
		c.Data = append(c.Data, dataProvider{Date: m.Label, KWH: m.UsageDiff / 1000})
	}
	return c
}

func energy(kwh float64) string {
	decimals := 0
	if math.Abs(kwh) < 10 {
		decimals = 1
	}
	return formatNumber(kwh, decimals) + " kWh"
}

// Daily use in kWh by calendar date (a date sent twice is added up).
func usageByDate(reply *apiResponse) (map[time.Time]float64, []time.Time) {
	days := map[time.Time]float64{}
	if reply.UsageDay != nil {
		for _, d := range *reply.UsageDay {
			if len(d.Timestamp2) < 10 {
				continue
			}
			if t, err := time.Parse("2006-01-02", d.Timestamp2[:10]); err == nil {
				days[t] += d.UsageDiff / 1000
			}
		}
	}
	dates := make([]time.Time, 0, len(days))
	for t := range days {
		dates = append(dates, t)
	}
	sort.Slice(dates, func(i, j int) bool { return dates[i].Before(dates[j]) })
	return days, dates
}

func makeForecast(reply *apiResponse, today time.Time, pre, post string) *forecast {
	f := &forecast{Days: -1}
	hasMoney, hasEnergy := reply.Wallet > 0, reply.UnitWallet > 0
	if !hasMoney && !hasEnergy {
		f.NoCredit, f.Days, f.Sentence = true, 0, "No credit left"
		return f
	}
	var parts []string
	if hasMoney {
		parts = append(parts, formatMoney(float64(reply.Wallet), pre, post))
	}
	if hasEnergy {
		parts = append(parts, energy(reply.UnitWallet))
	}
	f.Credit = strings.Join(parts, ", ")
	if reply.ESTREMDays > 0 {
		f.Days = int64(reply.ESTREMDays)
	} else if hasEnergy {
		days, dates := usageByDate(reply)
		sum, n := 0.0, 0
		for i := len(dates) - 1; i >= 0 && n < 14; i, n = i-1, n+1 {
			sum += days[dates[i]]
		}
		if n > 0 && sum > 0 {
			f.Days = int64(math.Floor(reply.UnitWallet / (sum / float64(n))))
			f.Estimated = true
			f.Note = strings.ReplaceAll(plural("Estimated from your average use over the last {n} day.",
				"Estimated from your average use over the last {n} days.", int64(n)), "{n}", fmt.Sprint(n))
		}
	}
	switch {
	case f.Days == 0:
		f.Sentence, f.Until = "Less than a day left", today.Format("2006-01-02")
	case f.Days > 0:
		until := today.AddDate(0, 0, int(f.Days))
		f.Until = until.Format("2006-01-02")
		s := plural("About {days} day left, until {date}", "About {days} days left, until {date}", f.Days)
		s = strings.ReplaceAll(s, "{date}", formatDayName(until))
		f.Sentence = strings.ReplaceAll(s, "{days}", formatNumber(float64(f.Days), 0))
	}
	return f
}

func percent(now, before float64) string {
	change := (now - before) / before * 100
	sign := ""
	if change > 0.05 {
		sign = "+"
	} else if change < -0.05 {
		sign = "\u2212"
	}
	return sign + formatNumber(math.Abs(change), 0) + "\u00a0%"
}

func daysInMonth(year int, month time.Month) int {
	return time.Date(year, month+1, 0, 0, 0, 0, 0, time.UTC).Day()
}

func makeInsights(reply *apiResponse, today time.Time, pre, post string) []insight {
	var out []insight
	days, dates := usageByDate(reply)
	sumBetween := func(from, to time.Time) (float64, int) {
		sum, n := 0.0, 0
		for _, d := range dates {
			if !d.Before(from) && !d.After(to) {
				sum += days[d]
				n++
			}
		}
		return sum, n
	}
	first := time.Date(today.Year(), today.Month(), 1, 0, 0, 0, 0, time.UTC)
	month, monthDays := sumBetween(first, today)
	if monthDays > 0 {
		out = append(out, insight{"month", "This month so far", energy(month)})
	}
	lastFirst := first.AddDate(0, -1, 0)
	endDay := today.Day()
	if dm := daysInMonth(lastFirst.Year(), lastFirst.Month()); dm < endDay {
		endDay = dm
	}
	lastEnd := time.Date(lastFirst.Year(), lastFirst.Month(), endDay, 0, 0, 0, 0, time.UTC)
	if monthDays > 0 && len(dates) > 0 && !dates[0].After(lastFirst) {
		if last, _ := sumBetween(lastFirst, lastEnd); last > 0 {
			out = append(out, insight{"lastMonth", "Against the same days of last month",
				percent(month, last) + " (" + energy(last) + ")"})
		}
	}
	if monthDays > 0 && reply.UsageMTH != nil {
		lastYear, found := 0.0, false
		for _, m := range *reply.UsageMTH {
			if m.Timestamp <= 0 {
				continue
			}
			d := time.Unix(m.Timestamp/86400*86400, 0).UTC()
			if d.Year() == today.Year()-1 && d.Month() == today.Month() {
				lastYear += m.UsageDiff / 1000
				found = true
			}
		}
		if found && lastYear > 0 {
			now := month / float64(monthDays)
			then := lastYear / float64(daysInMonth(today.Year()-1, today.Month()))
			out = append(out, insight{"lastYear",
				strings.ReplaceAll("Against {month}, per day", "{month}", formatMonth(today.Year()-1, today.Month())),
				percent(now, then) + " (" + strings.ReplaceAll("{energy} a day", "{energy}", energy(then)) + ")"})
		}
	}
	if recent, n := sumBetween(today.AddDate(0, 0, -29), today); n > 0 {
		label := strings.ReplaceAll(plural("Average per day, last {n} day", "Average per day, last {n} days",
			int64(n)), "{n}", fmt.Sprint(n))
		out = append(out, insight{"average", label, energy(recent / float64(n))})
	}
	paid, units := 0.0, 0.0
	if reply.Transactions != nil {
		for _, t := range *reply.Transactions {
			if (t.Type == "CC" || t.Type == "PC") && t.Amount > 0 && t.Units > 0 {
				paid += float64(t.Amount)
				units += t.Units
			}
		}
	}
	if units > 0 {
		price := paid / units
		out = append(out, insight{"price", "Price you paid per kWh", formatMoney(price, pre, post)})
		if monthDays > 0 {
			out = append(out, insight{"monthCost", "This month so far at that price",
				formatMoney(month*price, pre, post)})
		}
	}
	return out
}

func recentTokens(ts *[]transaction) *[]transaction {
	if ts == nil {
		return nil
	}
	latest := append([]transaction(nil), *ts...)
	sort.SliceStable(latest, func(i, j int) bool { return latest[i].Timestamp > latest[j].Timestamp })
	var out []transaction
	for _, t := range latest {
		if t.STSToken == "" {
			continue
		}
		out = append(out, t)
		if len(out) == 3 {
			break
		}
	}
	if len(out) == 0 {
		return nil
	}
	return &out
}

// backend calls the portals' vending services as the portal does.
type backend struct {
	client  *http.Client
	portals map[string]portalConfig
}

func newBackend(caFile string, timeout time.Duration, idle int, portals map[string]portalConfig) (*backend, error) {
	tlsConfig := &tls.Config{MinVersion: tls.VersionTLS12}
	if caFile != "" {
		pem, err := os.ReadFile(caFile)
		if err != nil {
			return nil, err
		}
		pool := x509.NewCertPool()
		if !pool.AppendCertsFromPEM(pem) {
			return nil, fmt.Errorf("%s holds no certificate", caFile)
		}
		tlsConfig.RootCAs = pool
	}
	transport := http.DefaultTransport.(*http.Transport).Clone()
	transport.TLSClientConfig = tlsConfig
	// The default keeps two idle connections per host: far too few for a busy portal.
	transport.MaxIdleConnsPerHost = idle
	transport.MaxIdleConns = idle
	return &backend{client: &http.Client{Transport: transport, Timeout: timeout}, portals: portals}, nil
}

func (b *backend) call(ctx context.Context, u *user, params url.Values) (*apiResponse, error) {
	p := b.portals[u.Portal]
	root := p.WebRoot
	if root == "" {
		root = u.Portal
	}
	q := url.Values{}
	for k, v := range params {
		q[k] = v
	}
	q.Set("return", "json")
	target := "https://" + p.URL + (&url.URL{Path: "/" + root + "/vending2.php"}).EscapedPath() + "?" + q.Encode()
	req, err := http.NewRequestWithContext(ctx, http.MethodGet, target, nil)
	if err != nil {
		return nil, err
	}
	req.SetBasicAuth(u.Account, u.Password)
	res, err := b.client.Do(req)
	if err != nil {
		return nil, err
	}
	defer res.Body.Close()
	body, err := io.ReadAll(io.LimitReader(res.Body, 8<<20))
	if err != nil {
		return nil, err
	}
	if res.StatusCode != http.StatusOK {
		return nil, fmt.Errorf("backend answered %s", res.Status)
	}
	var reply apiResponse
	if err := json.Unmarshal(body, &reply); err != nil {
		return nil, fmt.Errorf("decoding the backend reply: %v", err)
	}
	return &reply, nil
}

func balanceDetail(u *user) url.Values {
	return url.Values{"mode": {"balance"}, "submode": {"detail"}, "account": {u.Account}}
}

// balances makes the overview's two calls, both at once or one after the other.
func (b *backend) balances(ctx context.Context, u *user, together bool) ([2]*apiResponse, [2]error) {
	var replies [2]*apiResponse
	var errs [2]error
	if !together {
		for i := range replies {
			replies[i], errs[i] = b.call(ctx, u, balanceDetail(u))
		}
		return replies, errs
	}
	var wg sync.WaitGroup
	for i := range replies {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			replies[i], errs[i] = b.call(ctx, u, balanceDetail(u))
		}(i)
	}
	wg.Wait()
	return replies, errs
}

func sessionUser(s *session) (*user, bool) {
	raw, ok := s.Data["user"]
	if !ok {
		return nil, false
	}
	bytes, err := base64.StdEncoding.DecodeString(raw)
	if err != nil {
		return nil, false
	}
	var u user
	if err := json.Unmarshal(bytes, &u); err != nil || u.Login == "" {
		return nil, false
	}
	return &u, true
}

func overviewItems(reply, symbols *apiResponse, plenxCards bool, lowCreditDays int16) Items {
	items := Items{
		QuickPay: true, PlenxCards: plenxCards,
		KWHCredit: reply.UnitWallet, ESTDays: reply.ESTREMDays, CurrencyWallet: reply.Wallet,
		UnitWallet: reply.UnitWallet, ArrearsOwed: math.Abs(reply.ArrearsBalance),
		Name: reply.Name, LocAddress1: reply.LocAddress1, LocAddress2: reply.LocAddress2,
		Account: reply.Account, SerialNumber: reply.SerialNumber, Com: reply.Com,
		Transactions: reply.Transactions, LocName: reply.LocName, Contract: reply.Contract,
	}
	var days []usageDay
	if reply.UsageDay != nil {
		days = *reply.UsageDay
		if len(days) > 0 {
			usage := make([]dailyUsage, 0, len(days))
			for _, d := range days {
				usage = append(usage, dailyUsage{Timestamp: d.Timestamp2, UsageDiff: d.UsageDiff})
			}
			items.Usage = &usage
		}
	}
	items.Chart = usageChartOf(days)
	now := time.Now()
	if m := monthlyUsageOf(reply.UsageMTH, now.Format("2006-01")); m != nil {
		items.MonthlyUsage = &m
		items.MonthlyChart = monthlyChartOf(m)
	}
	items.LowCredit = reply.ESTREMDays <= lowCreditDays || (reply.Wallet <= 0 && reply.UnitWallet <= 0)
	if symbols != nil {
		if symbols.MNYPlace == "R" {
			items.PostMoney = symbols.MNYSymbol
		} else {
			items.PreMoney = symbols.MNYSymbol
		}
	}
	today := time.Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0, time.UTC)
	items.Forecast = makeForecast(reply, today, items.PreMoney, items.PostMoney)
	if in := makeInsights(reply, today, items.PreMoney, items.PostMoney); len(in) > 0 {
		items.Insights = &in
	}
	items.RecentTokens = recentTokens(reply.Transactions)
	return items
}
