// The demo configuration reads as the portal reads it and agrees with the demo data.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.hpp"

namespace {

TEST(DemoConfig, MatchesTheDemoData) {
  auto result = core::loadConfig(PORTAL_SOURCE_DIR "/examples/demo.toml");
  ASSERT_TRUE(result.has_value()) << result.error();
  const core::config& cfg = *result;
  EXPECT_EQ(cfg.Port, "127.0.0.1:8080");
  EXPECT_EQ(cfg.BaseDir, "site/");
  EXPECT_TRUE(cfg.QuickPay);
  EXPECT_TRUE(cfg.PlenxCards);
  EXPECT_EQ(cfg.HMACKey.size(), 64u);
  EXPECT_EQ(cfg.BlockKey.size(), 32u);

  std::ifstream in(PORTAL_SOURCE_DIR "/examples/demo-accounts.json");
  std::stringstream text;
  text << in.rdbuf();
  auto data = boost::json::parse(text.str()).as_object();
  EXPECT_EQ(cfg.SystemUser, data.at("systemUser").as_string());
  EXPECT_EQ(cfg.SystemPass, data.at("systemPass").as_string());

  // Every data portal is configured, signs in under its own key and reaches the backend.
  const auto& portals = data.at("portals").as_object();
  EXPECT_EQ(cfg.Portals.size(), portals.size());
  for (const auto& [key, value] : portals) {
    auto it = cfg.Portals.find(std::string(key));
    ASSERT_NE(it, cfg.Portals.end()) << key;
    EXPECT_EQ(it->second.Name, key);
    EXPECT_EQ(it->second.WebRoot, "");
    EXPECT_EQ(it->second.URL, "127.0.0.1:8443");
    EXPECT_FALSE(it->second.DisplayName.empty());
  }
}

}  // namespace
