/*
 * Checks the tolerant readers for packet fields: a missing, null or wrongly typed value gives the
 * caller's default, or an empty container, and does not throw. Type mismatches also leave debug
 * lines, which the first test collects through a sink.
 */
#include "core/common/packet_fields.h"

#include <gtest/gtest.h>

#include "core/common/logging.h"

namespace tarvoss {
namespace {

using namespace tarvoss::fields;

TEST(PacketFields, DefaultsOnAbsenceNullAndWrongType) {
  json p = json::parse(R"({"text": {"a": 1}, "n": "12", "f": 1.5, "i": 3.0, "b": 1, "s": "ok",
                           "items": 4, "map": [], "nul": null, "big": 18446744073709551615})");
  std::vector<std::string> debug_lines;
  logging::set_debug_sink([&](std::string_view m) { debug_lines.emplace_back(m); });

  EXPECT_EQ(get_string(p, "text", "dflt"), "dflt");
  EXPECT_EQ(get_string(p, "s"), "ok");
  EXPECT_EQ(get_string(p, "missing", "x"), "x");
  EXPECT_EQ(get_string(p, "nul", "y"), "y");
  EXPECT_FALSE(get_optional_string(p, "nul"));
  EXPECT_EQ(get_int(p, "n", 7), 7);
  EXPECT_EQ(get_int(p, "f", 7), 7);
  // 3.0 counts as an integer because nothing is lost, while 1.5 and the string "12" fall back to
  // 7.
  EXPECT_EQ(get_int(p, "i", 7), 3);
  // The value is 2^64 - 1, too large for a signed 64-bit integer, so the default is used instead
  // of a wrapped number.
  EXPECT_EQ(get_int(p, "big", 7), 7);
  EXPECT_DOUBLE_EQ(get_number(p, "f", 0), 1.5);
  EXPECT_DOUBLE_EQ(get_number(p, "s", 2.5), 2.5);
  // The number 1 is not taken as true; asking with both defaults proves that the default decides.
  EXPECT_TRUE(get_bool(p, "b", true));
  EXPECT_FALSE(get_bool(p, "b", false));
  EXPECT_TRUE(get_array(p, "items").is_array());
  EXPECT_TRUE(get_array(p, "items").empty());
  EXPECT_TRUE(get_object(p, "map").is_object());
  EXPECT_TRUE(get_object(p, "text").contains("a"));
  // has() reports that the key is present, even though the readers treat its null value as absent.
  EXPECT_TRUE(has(p, "nul"));
  EXPECT_FALSE(has(p, "missing"));

  logging::set_debug_sink(nullptr);
  EXPECT_GE(debug_lines.size(), 6u);
  // "text" is the first mismatch read above, so the first line has to name it.
  EXPECT_NE(debug_lines.front().find("text"), std::string::npos);
}

TEST(PacketFields, NonObjectPacketsGiveDefaults) {
  for (const json& p : {json(nullptr), json(3), json("s"), json::array({1, 2})}) {
    EXPECT_EQ(get_string(p, "type", "none"), "none");
    EXPECT_EQ(get_int(p, "x", -1), -1);
    EXPECT_TRUE(get_object(p, "x").empty());
    EXPECT_FALSE(has(p, "type"));
  }
}

}  // namespace
}  // namespace tarvoss
