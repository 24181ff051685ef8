// Parsed and escaped template sets, kept between requests and still fresh: before each
// use every file of the set is checked with stat (device, inode, size, modification and
// change times to the nanosecond), and a set with any file changed, replaced, deleted or
// new is built again from the files. Time stamps are coarser than a fast edit, so a set
// built from a file modified within the last two seconds is not trusted: it is built
// again until the file has aged (as git treats "racily clean" files). A kept set found
// unchanged is trusted for `checkInterval` before its files are looked at again: shorter
// than the racy window, so an edit shows on the first request after it has settled.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "tmpl/template.hpp"

namespace view {

class TemplateCache {
 public:
  // racyWindow: how recent a file's change may be for a set built on it to be kept.
  explicit TemplateCache(std::size_t maxSets = 64,
                         std::chrono::nanoseconds racyWindow = std::chrono::seconds(2),
                         std::chrono::nanoseconds checkInterval = std::chrono::seconds(1))
      : maxSets_(maxSets),
        racyNanos_(racyWindow.count()),
        checkInterval_(std::min(checkInterval, racyWindow)) {}

  // The set of these files (full paths, parsed in order into "_base.html" with funcs),
  // escaped and safe to execute from several threads (a set that cannot be escaped
  // reports that on execution); or the error of reading or parsing it, exactly as
  // building it afresh gives. Sets that failed to parse are never kept.
  std::expected<std::shared_ptr<tmpl::Template>, std::string> get(
      std::span<const std::string> files, const tmpl::FuncMap& funcs);

  std::size_t size() const;
  std::size_t builds() const;  // sets built so far (misses), for tests and benchmarks

 private:
  struct Impl;
  std::size_t maxSets_;
  std::int64_t racyNanos_;
  std::chrono::nanoseconds checkInterval_;
  std::shared_ptr<Impl> impl_ = makeImpl();
  static std::shared_ptr<Impl> makeImpl();
};

}  // namespace view
