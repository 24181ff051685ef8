package main

// The portal's session cookie, sealed and opened the same way: the token
// "base64url(iv || AES-CTR(payload)) | expiry | base64url(HMAC-SHA256(name || field1 || field2))"
// with a JSON payload {"data": {...}, "deadline": nanoseconds}.

import (
	"bytes"
	"crypto/aes"
	"crypto/cipher"
	"crypto/hmac"
	"crypto/rand"
	"crypto/sha256"
	"crypto/subtle"
	"encoding/base64"
	"encoding/json"
	"errors"
	"net/http"
	"strconv"
	"strings"
	"time"
)

const (
	cookieName     = "portal_session"
	sessionIdle    = 30 * time.Minute
	sessionLife    = 3 * time.Hour
	maxTokenLength = 4096
	ivSize         = aes.BlockSize
)

type cookieCodec struct {
	hashKey []byte
	block   cipher.Block
}

func newCookieCodec(hashKey, blockKey []byte) (*cookieCodec, error) {
	if len(hashKey) < 32 {
		return nil, errors.New("hmacKey length must be at least 32 bytes")
	}
	switch len(blockKey) {
	case 16, 24, 32:
	default:
		return nil, errors.New("blockKey length must be 16, 24 or 32 bytes")
	}
	block, err := aes.NewCipher(blockKey)
	if err != nil {
		return nil, err
	}
	return &cookieCodec{hashKey: hashKey, block: block}, nil
}

// session is one request's cookie content: texts by key, and the absolute deadline.
type session struct {
	Data     map[string]string `json:"data"`
	Deadline int64             `json:"deadline"`
}

func (c *cookieCodec) mac(field1, field2 string) []byte {
	h := hmac.New(sha256.New, c.hashKey)
	h.Write([]byte(cookieName))
	h.Write([]byte(field1))
	h.Write([]byte(field2))
	return h.Sum(nil)
}

// seal encrypts and signs a session for a cookie that expires at the deadline or
// after the idle time, whichever comes first.
func (c *cookieCodec) seal(s *session, now time.Time) (string, error) {
	var payload bytes.Buffer
	enc := json.NewEncoder(&payload)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(s); err != nil {
		return "", err
	}
	plain := bytes.TrimSuffix(payload.Bytes(), []byte("\n"))
	raw := make([]byte, ivSize+len(plain))
	if _, err := rand.Read(raw[:ivSize]); err != nil {
		return "", errors.New("failed to generate a random initialisation vector")
	}
	cipher.NewCTR(c.block, raw[:ivSize]).XORKeyStream(raw[ivSize:], plain)
	expiry := now.Add(sessionIdle).UnixNano()
	if s.Deadline < expiry {
		expiry = s.Deadline
	}
	field1 := base64.RawURLEncoding.EncodeToString(raw)
	field2 := strconv.FormatInt(expiry, 10)
	token := field1 + "|" + field2 + "|" + base64.RawURLEncoding.EncodeToString(c.mac(field1, field2))
	if len(token) > maxTokenLength {
		return "", errors.New("encoded token length exceeded 4096 characters")
	}
	return token, nil
}

// open returns the session of a valid, unexpired token, and false for anything else
// (the caller starts a new session, as the portal does).
func (c *cookieCodec) open(token string, now time.Time) (*session, bool) {
	if len(token) > maxTokenLength {
		return nil, false
	}
	parts := strings.Split(token, "|")
	if len(parts) != 3 {
		return nil, false
	}
	sig, err := base64.RawURLEncoding.DecodeString(parts[2])
	if err != nil || subtle.ConstantTimeCompare(sig, c.mac(parts[0], parts[1])) != 1 {
		return nil, false
	}
	expiry, err := strconv.ParseInt(parts[1], 10, 64)
	if err != nil || expiry < now.UnixNano() {
		return nil, false
	}
	raw, err := base64.RawURLEncoding.DecodeString(parts[0])
	if err != nil || len(raw) < ivSize {
		return nil, false
	}
	plain := make([]byte, len(raw)-ivSize)
	cipher.NewCTR(c.block, raw[:ivSize]).XORKeyStream(plain, raw[ivSize:])
	var s session
	if err := json.Unmarshal(plain, &s); err != nil || s.Data == nil {
		return nil, false
	}
	return &s, true
}

// load gives the request's session: the cookie's, or a new one.
func (c *cookieCodec) load(r *http.Request, now time.Time) *session {
	if ck, err := r.Cookie(cookieName); err == nil && ck.Value != "" {
		if s, ok := c.open(ck.Value, now); ok {
			return s
		}
	}
	return &session{Data: map[string]string{}, Deadline: now.Add(sessionLife).UnixNano()}
}

// write adds the re-issued cookie, with the portal's attributes.
func (c *cookieCodec) write(h http.Header, s *session, now time.Time) error {
	token, err := c.seal(s, now)
	if err != nil {
		return err
	}
	h.Add("Set-Cookie", cookieName+"="+token+"; Path=/; HttpOnly; SameSite=Lax")
	return nil
}
