package main

// The portal's language functions for English pages (no catalog: the texts as written),
// with numbers, money and dates in British English as the portal prints them.

import (
	"fmt"
	"math"
	"strconv"
	"strings"
	"time"
)

type pageLanguage struct {
	Code    string
	Name    string
	Current bool
}

var languageNames = map[string]string{"en": "English", "de": "Deutsch"}

// offered: English first, then every other language the pages may be shown in.
func languageList(offered []string) []pageLanguage {
	out := make([]pageLanguage, 0, len(offered))
	for _, code := range offered {
		name, ok := languageNames[code]
		if !ok {
			name = code
		}
		out = append(out, pageLanguage{Code: code, Name: name, Current: code == "en"})
	}
	return out
}

func printed(v interface{}) string {
	switch x := v.(type) {
	case string:
		return x
	case int:
		return strconv.Itoa(x)
	case int8, int16, int32, int64:
		return fmt.Sprint(x)
	case float32:
		return formatNumber(float64(x), 2)
	case float64:
		return formatNumber(x, 2)
	}
	return ""
}

// fill replaces each "{name}" with its value; pairs are NAME VALUE ...
func fill(text string, pairs ...interface{}) (string, error) {
	if len(pairs)%2 != 0 {
		return "", fmt.Errorf("t: a name without its value")
	}
	for i := 0; i < len(pairs); i += 2 {
		name, ok := pairs[i].(string)
		if !ok {
			return "", fmt.Errorf("t: a name must be text")
		}
		text = strings.ReplaceAll(text, "{"+name+"}", printed(pairs[i+1]))
	}
	return text, nil
}

func plural(one, many string, n int64) string {
	if n == 1 {
		return one
	}
	return many
}

func toInt64(v interface{}) (int64, bool) {
	switch x := v.(type) {
	case int:
		return int64(x), true
	case int8:
		return int64(x), true
	case int16:
		return int64(x), true
	case int32:
		return int64(x), true
	case int64:
		return x, true
	}
	return 0, false
}

func toFloat(v interface{}) (float64, error) {
	switch x := v.(type) {
	case float32:
		return float64(x), nil
	case float64:
		return x, nil
	}
	if n, ok := toInt64(v); ok {
		return float64(n), nil
	}
	return 0, fmt.Errorf("expected a number")
}

// formatNumber: grouped thousands, a fixed number of decimals, halves rounded up
// on the shortest decimal form of the value, as ICU does.
func formatNumber(v float64, decimals int) string {
	if math.IsNaN(v) || math.IsInf(v, 0) {
		return strconv.FormatFloat(v, 'f', -1, 64)
	}
	neg := v < 0
	digits := strconv.FormatFloat(math.Abs(v), 'f', -1, 64)
	intPart, frac, _ := strings.Cut(digits, ".")
	if len(frac) > decimals {
		roundUp := frac[decimals] >= '5'
		frac = frac[:decimals]
		if roundUp {
			all := []byte(intPart + frac)
			i := len(all) - 1
			for ; i >= 0; i-- {
				if all[i] == '9' {
					all[i] = '0'
					continue
				}
				all[i]++
				break
			}
			s := string(all)
			if i < 0 {
				s = "1" + s
			}
			intPart, frac = s[:len(s)-decimals], s[len(s)-decimals:]
		}
	}
	for len(frac) < decimals {
		frac += "0"
	}
	var b strings.Builder
	if neg && strings.Trim(intPart+frac, "0") != "" {
		b.WriteByte('-')
	}
	for i, c := range intPart {
		if i > 0 && (len(intPart)-i)%3 == 0 {
			b.WriteByte(',')
		}
		b.WriteRune(c)
	}
	if decimals > 0 {
		b.WriteByte('.')
		b.WriteString(frac)
	}
	return b.String()
}

func formatMoney(amount float64, pre, post string) string {
	number := formatNumber(amount, 2)
	if pre != "" {
		if strings.HasPrefix(number, "-") {
			return "-" + pre + number[1:]
		}
		return pre + number
	}
	if post != "" {
		return number + "\u00a0" + post
	}
	return number
}

// "Tuesday, 23 December"
func formatDayName(d time.Time) string { return d.Format("Monday, 2 January") }

// "December 2026"
func formatMonth(year int, month time.Month) string {
	return fmt.Sprintf("%s %d", month.String(), year)
}

func languageFuncs(offered []string) map[string]interface{} {
	langs := languageList(offered)
	return map[string]interface{}{
		"t": func(text string, pairs ...interface{}) (string, error) { return fill(text, pairs...) },
		"tn": func(one, many string, n interface{}, pairs ...interface{}) (string, error) {
			count, ok := toInt64(n)
			if !ok {
				return "", fmt.Errorf("tn: the count must be an integer")
			}
			text, err := fill(plural(one, many, count), pairs...)
			if err != nil {
				return "", err
			}
			return strings.ReplaceAll(text, "{n}", formatNumber(float64(count), 0)), nil
		},
		"lang":      func() string { return "en" },
		"languages": func() []pageLanguage { return langs },
		"money": func(v interface{}, pre, post string) (string, error) {
			amount, err := toFloat(v)
			if err != nil {
				return "", fmt.Errorf("money: %v", err)
			}
			return formatMoney(amount, pre, post), nil
		},
		"number": func(v interface{}, decimals int) (string, error) {
			if decimals < 0 || decimals > 6 {
				return "", fmt.Errorf("number: 0 to 6 decimals")
			}
			x, err := toFloat(v)
			if err != nil {
				return "", fmt.Errorf("number: %v", err)
			}
			return formatNumber(x, decimals), nil
		},
		"dateTime": formatDate,
	}
}
