/*
 * Calls http::detectContentType directly with short byte strings and compares the content type it
 * names, first over a table of leading bytes, then at the limit of how far it looks.
 */
#include "http/sniff.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Sniff, SignatureTable) {
  struct Case {
    std::string data;
    const char* want;
  };
  // The s suffix keeps embedded zero bytes: without it, a literal that starts with \x00 would
  // convert to an empty string. Two literals are split because a hex escape takes in every hex
  // digit that follows, so \x00 would swallow the A of AIFF and \x18 the f of ftyp.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world\n", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // the tag must be terminated
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\x0D\x0A\x1A\x0A rest"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"wOF2abcd", "font/woff2"},
      {"\x00\x01\x00\x00xxxx"s, "font/ttf"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"s,
       "audio/aiff"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x01\x02\x03binary"s, "application/octet-stream"},
      {"text with \x1B escape"s, "text/plain; charset=utf-8"},  // ESC is allowed in text
  };
  for (const auto& c : cases) EXPECT_EQ(http::detectContentType(c.data), c.want) << c.data;
}

// The control byte at index 512 is not seen and the data stays text; at index 511, the last one
// examined, it makes the data binary.
TEST(Sniff, LooksOnlyAtTheFirst512Bytes) {
  std::string text(512, 'a');
  EXPECT_EQ(http::detectContentType(text + "\x01"), "text/plain; charset=utf-8");
  EXPECT_EQ(http::detectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
}

}  // namespace
