/*
 * Exercises form parsing on http::Request for URL-encoded and multipart bodies and for the query
 * string. Each test builds a request in memory and reads it back through parseForm, formValue and
 * form. Two rules run through the cases: values from the body come before those from the query,
 * and a parse error does not discard the pairs that were good.
 */
#include <gtest/gtest.h>

#include "http/message.hpp"

namespace {

// An empty contentType leaves the header out altogether instead of adding an empty one.
http::Request makeRequest(std::string method, std::string query, std::string contentType = "",
                          std::string body = "") {
  http::Request r;
  r.method = std::move(method);
  r.rawQuery = std::move(query);
  if (!contentType.empty()) r.headers.add("Content-Type", contentType);
  r.body = std::move(body);
  return r;
}

const char* urlencoded = "application/x-www-form-urlencoded";

TEST(Form, UrlEncodedBodyDecodes) {
  auto r = makeRequest("POST", "", urlencoded,
                       "portal=north&account=12%2034&note=a+b%2Bc&empty=&flag&x=%C3%A9");
  EXPECT_TRUE(r.parseForm().has_value());
  EXPECT_EQ(r.formValue("portal"), "north");
  EXPECT_EQ(r.formValue("account"), "12 34");
  // A plus sign means a space, while %2B is a literal plus. Decoding the escapes first and
  // replacing plus signs afterwards would give "a b c".
  EXPECT_EQ(r.formValue("note"), "a b+c");
  EXPECT_EQ(r.formValue("empty"), "");
  // formValue returns "" for a missing key as well, so only contains can show that a bare "flag"
  // was recorded.
  EXPECT_TRUE(r.form().contains("flag"));
  EXPECT_EQ(r.formValue("x"), "\xC3\xA9");
  EXPECT_EQ(r.formValue("absent"), "");
}

TEST(Form, BodyValuesComeBeforeQueryValues) {
  auto r = makeRequest("POST", "a=query&q=only", urlencoded, "a=body1&a=body2");
  // There is no parseForm call before this, so formValue has to trigger the parsing itself.
  EXPECT_EQ(r.formValue("a"), "body1");
  EXPECT_EQ(r.form().at("a"), (std::vector<std::string>{"body1", "body2", "query"}));
  EXPECT_EQ(r.formValue("q"), "only");
}

TEST(Form, BodyIsReadOnlyForMethodsWithAForm) {
  // A GET's URL-encoded body is not a form; its query is.
  auto get = makeRequest("GET", "a=1", urlencoded, "a=2&b=3");
  EXPECT_EQ(get.formValue("a"), "1");
  EXPECT_EQ(get.formValue("b"), "");
  for (const char* m : {"PUT", "PATCH"}) {
    auto r = makeRequest(m, "", urlencoded, "b=3");
    EXPECT_EQ(r.formValue("b"), "3") << m;
  }
  // Another content type is not parsed at all.
  auto json = makeRequest("POST", "", "application/json", "b=3");
  EXPECT_EQ(json.formValue("b"), "");
  // A body of a type that is not parsed is no error; its fields are simply absent.
  EXPECT_TRUE(json.parseForm().has_value());
}

TEST(Form, MalformedEncodingKeepsTheGoodPairs) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The bad pair sits in the middle to show that parsing goes on past it. The error quotes at most
  // three characters of the escape and stops at the end of the key or value: "%zz" in full, but
  // only "%" for the key "bad%", because the pair is split at "=" before decoding.
  const Case cases[] = {
      {"good=1&bad=%zz&late=2", "invalid URL escape \"%zz\""},
      {"good=1&bad%=x&late=2", "invalid URL escape \"%\""},
      {"good=1&bad=%4&late=2", "invalid URL escape \"%4\""},
      {"good=1&bad=x;y&late=2", "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("POST", "", urlencoded, c.body);
    auto err = r.parseForm();
    // Must be an ASSERT, as error() may only be read when there is no value.
    ASSERT_FALSE(err.has_value()) << c.body;
    EXPECT_EQ(err.error(), c.error) << c.body;
    EXPECT_EQ(r.formValue("good"), "1") << c.body;
    EXPECT_EQ(r.formValue("late"), "2") << c.body;
    EXPECT_EQ(r.formValue("bad"), "") << c.body;
    // Parsed once: the same error again.
    EXPECT_EQ(r.parseForm(), err);
  }
  // The query follows the same rule as a body: the error is reported and b is kept.
  auto q = makeRequest("GET", "a=%G1&b=2");
  EXPECT_FALSE(q.parseForm().has_value());
  EXPECT_EQ(q.formValue("b"), "2");
}

TEST(Form, MultipartFieldsAndFiles) {
  // Covers text before the first delimiter, a header name in lower case, a file part, an escaped
  // quote in a name, and a value that merely begins like the delimiter.
  std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"account\"\r\n"
      "\r\n"
      "1234\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"note\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "line one\r\nline two\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "\r\n"
      "file content\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"q\\\"uoted\"\r\n"
      "\r\n"
      "--XyZ-not-a-boundary\r\n"
      "--XyZ--\r\n";
  auto r = makeRequest("POST", "account=fromquery", "multipart/form-data; boundary=XyZ", body);
  EXPECT_TRUE(r.parseForm().has_value());
  EXPECT_EQ(r.formValue("account"), "1234");
  EXPECT_EQ(r.form().at("account").back(), "fromquery");
  // The line break before a delimiter belongs to the delimiter, so the value keeps its inner CRLF
  // and loses the last one.
  EXPECT_EQ(r.formValue("note"), "line one\r\nline two");
  EXPECT_FALSE(r.form().contains("upload"));  // files are not form values
  EXPECT_EQ(r.formValue("q\"uoted"), "--XyZ-not-a-boundary");
}

TEST(Form, MultipartQuotedBoundaryAndLfOnly) {
  // The boundary contains a space, which is why the header has to quote it; lines end in a bare LF
  // and the name is unquoted.
  std::string body =
      "--a b\n"
      "Content-Disposition: form-data; name=x\n"
      "\n"
      "1\n"
      "--a b--\n";
  auto r = makeRequest("POST", "", "multipart/form-data; boundary=\"a b\"", body);
  EXPECT_TRUE(r.parseForm().has_value());
  EXPECT_EQ(r.formValue("x"), "1");
}

TEST(Form, MalformedMultipartIsAnError) {
  struct Case {
    const char* contentType;
    const char* body;
  };
  // After the missing boundary come a body without a delimiter, one that ends inside the part
  // headers, one whose value is never closed, and a header line without a colon.
  const Case cases[] = {
      {"multipart/form-data", "--b\r\n\r\nx\r\n--b--\r\n"},  // no boundary
      {"multipart/form-data; boundary=b", "no delimiter at all"},
      {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=x\r\n"},
      {"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=x\r\n\r\nunterminated"},
      {"multipart/form-data; boundary=b", "--b\r\nno colon header\r\n\r\nv\r\n--b--"},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("POST", "q=1", c.contentType, c.body);
    EXPECT_FALSE(r.parseForm().has_value()) << c.body;
    // The query is still available after the body has failed.
    EXPECT_EQ(r.formValue("q"), "1") << c.body;
  }
  auto bad = makeRequest("POST", "", "multipart/form-data; boundary=\"unclosed", "");
  EXPECT_FALSE(bad.parseForm().has_value());
}

}  // namespace
