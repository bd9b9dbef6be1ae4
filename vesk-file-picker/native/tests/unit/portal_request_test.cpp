// The pieces of a portal request, without a bus.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "portal.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::picker {
namespace {

std::string printed(GVariant* variant) {
  gchar* text = g_variant_print(variant, TRUE);
  std::string result(text);
  g_free(text);
  g_variant_unref(variant);
  return result;
}

DialogRequest full_request() {
  DialogRequest request;
  request.filters.push_back(DialogFilter{"Selected types", {"png", "jpg", "*", ""}});
  request.starting_directory = "/home/u/Pictures";
  request.file_name = "notes.txt";
  request.title = "Pick";
  request.parent = parent_window_from_java(42);
  return request;
}

TEST(PortalOptions, PerOperation) {
  const std::string filters =
      "'filters': <[('Selected types', [(uint32 0, '*.png'), (0, '*.jpg'), (0, '*'), (0, '*')])]>";
  const std::string folder = "'current_folder': <b'/home/u/Pictures'>";
  struct Case {
    DialogOperation operation;
    std::string want;
  };
  const Case cases[] = {
      {DialogOperation::Open,
       "{'handle_token': <'tok'>, 'multiple': <false>, " + filters + ", " + folder + "}"},
      {DialogOperation::OpenMultiple,
       "{'handle_token': <'tok'>, 'multiple': <true>, " + filters + ", " + folder + "}"},
      {DialogOperation::Folder,
       "{'handle_token': <'tok'>, 'multiple': <false>, 'directory': <true>, " + filters + ", " + folder + "}"},
      {DialogOperation::Save,
       "{'handle_token': <'tok'>, " + filters + ", " + folder + ", 'current_name': <'notes.txt'>}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    EXPECT_EQ(printed(portal_options(c.operation, full_request(), "tok")), c.want);
  }
}

TEST(PortalOptions, BareRequestSendsEmptyFilters) {
  EXPECT_EQ(printed(portal_options(DialogOperation::Save, DialogRequest{}, "tok")),
            "{'handle_token': <'tok'>, 'filters': <@a(sa(us)) []>}");
}

TEST(PortalOptions, CurrentFolderEndsInOneZeroByte) {
  DialogRequest request;
  request.starting_directory = "/tmp";
  GVariant* options = portal_options(DialogOperation::Open, request, "tok");
  GVariant* folder = g_variant_lookup_value(options, "current_folder", G_VARIANT_TYPE_BYTESTRING);
  ASSERT_NE(folder, nullptr);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(folder, &size, 1));
  EXPECT_EQ(std::string(bytes, size), std::string("/tmp\0", 5));
  g_variant_unref(folder);
  g_variant_unref(options);
}

TEST(PortalOptions, ZeroByteInStartingDirectoryPanics) {
  DialogRequest request;
  request.starting_directory = std::string("/tmp\0x", 6);
  try {
    g_variant_unref(portal_options(DialogOperation::Folder, request, "tok"));
    FAIL() << "no panic";
  } catch (const vesk::jni::NativePanic& panic) {
    ASSERT_TRUE(panic.text());
    EXPECT_EQ(*panic.text(), "File path should not be nul-terminated: nul byte at position 4 in \"/tmp\\0x\"");
  }
}

TEST(PortalParent, Identifier) {
  EXPECT_EQ(portal_parent_identifier(std::nullopt), "");
  EXPECT_EQ(portal_parent_identifier(parent_window_from_java(42)), "x11:0x2a");
  EXPECT_EQ(portal_parent_identifier(parent_window_from_java(0x1C00007)), "x11:0x1c00007");
}

TEST(PortalToken, PrefixAndTenRandomCharacters) {
  const std::regex form("[a-z]{5}_[A-Za-z0-9]{10}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = make_handle_token();
    EXPECT_TRUE(std::regex_match(token, form)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PortalRequestPath, FromUniqueNameAndToken) {
  EXPECT_EQ(request_object_path(":1.42", "veskp_abc"), "/org/freedesktop/portal/desktop/request/1_42/veskp_abc");
  EXPECT_EQ(request_object_path(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(PortalUri, OnlyLocalFileUrisConvert) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///tmp/a.txt", "/tmp/a.txt"},
      {"file:///tmp/a%20b%C3%A9.txt", "/tmp/a b\xC3\xA9.txt"},
      {"file:///tmp/raw%FF.bin", "/tmp/raw\xFF.bin"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file://elsewhere/tmp/x", std::nullopt},
      {"https://example.com/a.txt", std::nullopt},
      {"sftp://host/a.txt", std::nullopt},
      {"not a uri", std::nullopt},
      {"file:///tmp/nul%00byte", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(path_from_file_uri(c.uri), c.path);
  }
}

}  // namespace
}  // namespace vesk::picker
