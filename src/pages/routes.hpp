// The route table: the four static trees, then the ten page handlers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/file_cache.hpp"
#include "http/router.hpp"
#include "view/render.hpp"
#include "pages/context.hpp"

namespace pages {

// The handlers are given app, which must outlive the router. BaseDir is joined to each
// static tree's directory by plain concatenation, as configured.
void registerRoutes(http::Router& router, const Context& app);
// The `asset` template function's URLs: /static/TREE/FILE?v=VERSION for a file of one
// of the four trees, found through the file servers' cache (a changed file has a new
// version on the next request); without the version when the file cannot be read.
view::AssetResolver assetResolver(std::string baseDir, std::shared_ptr<http::FileCache> files);
// Whether path lies in one of the static trees (a file, a listing or a redirect).
bool isStaticPath(std::string_view path);
// Whether a request can be answered on an I/O thread, without the worker pool: it can
// neither call the backend nor wait on the shared store. True for the static trees, and
// for the landing and help pages of a visitor without a cookie (no session, so no user
// to look up or revoke).
bool runsInline(const http::Request& r);
// Whether a GET of path changes state (signing out, redeeming a voucher), so that it
// needs the cross-origin check a form post gets.
bool actsOnGet(std::string_view path);

// Every request's way in: the cross-origin check (a refused request reaches neither the
// session layer nor a handler), then the session layer, then the routes. The router
// must outlive the handler.
http::Handler siteHandler(const http::Router& router, const Context& app);
// The last step of every answer a handler wrote (the server's beforeSend): the safety
// headers, and no-store on everything but static files.
void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy);

}  // namespace pages
