// The description behind a handle and the request made from it.
#include <gtest/gtest.h>

#include "dialog_config.hpp"
#include "dialog_request.hpp"

namespace vesk::picker {
namespace {

TEST(BuildFileDialog, EmptyDescriptionGivesEmptyRequest) {
  DialogConfig config{{}, std::nullopt, std::nullopt, DialogKind{DialogKind::Open{false}}, std::nullopt};
  DialogRequest request = build_file_dialog(config);
  EXPECT_TRUE(request.filters.empty());
  EXPECT_FALSE(request.starting_directory);
  EXPECT_FALSE(request.file_name);
  EXPECT_FALSE(request.title);
  EXPECT_FALSE(request.parent);
}

TEST(BuildFileDialog, CopiesEveryField) {
  DialogConfig config{{"png", "", "jpg"}, std::string("Pick"), std::string("/home/u"),
                      DialogKind{DialogKind::Save{std::string("notes.txt")}}, parent_window_from_java(42)};
  DialogRequest request = build_file_dialog(config);
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Selected types");
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"png", "", "jpg"}));
  EXPECT_EQ(request.starting_directory, native_path_from_utf8("/home/u"));
  EXPECT_EQ(request.file_name, "notes.txt");
  EXPECT_EQ(request.title, "Pick");
  EXPECT_EQ(request.parent, parent_window_from_java(42));
  // The description is only read.
  EXPECT_EQ(config.extensions.size(), 3u);
  EXPECT_EQ(config.title, "Pick");
}

TEST(BuildFileDialog, EmptyTextsAndKinds) {
  struct Case {
    const char* name;
    DialogKind kind;
    std::optional<std::string> title, directory;
    std::optional<std::string> want_title, want_directory, want_file_name;
  };
  const Case cases[] = {
      {"empty title stays, empty directory goes", DialogKind{DialogKind::Open{true}}, "", "", "", std::nullopt,
       std::nullopt},
      {"directory kind has no file name", DialogKind{DialogKind::Directory{}}, std::nullopt, "/d", std::nullopt,
       "/d", std::nullopt},
      {"save without file name", DialogKind{DialogKind::Save{std::nullopt}}, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"save with empty file name", DialogKind{DialogKind::Save{std::string()}}, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogConfig config{{}, c.title, c.directory, c.kind, std::nullopt};
    DialogRequest request = build_file_dialog(config);
    EXPECT_EQ(request.title, c.want_title);
    EXPECT_EQ(request.starting_directory,
              c.want_directory ? std::optional(native_path_from_utf8(*c.want_directory)) : std::nullopt);
    EXPECT_EQ(request.file_name, c.want_file_name);
  }
}

TEST(ParentWindow, ZeroIsNone) {
  EXPECT_FALSE(parent_window_from_java(0));
  ASSERT_TRUE(parent_window_from_java(0x2a));
}

TEST(DialogHandle, BoxedDescriptionsAreDistinctAndReadable) {
  DialogHandle a = box_dialog_config(
      DialogConfig{{"png"}, std::string("A"), std::nullopt, DialogKind{DialogKind::Open{true}}, std::nullopt});
  DialogHandle b = box_dialog_config(
      DialogConfig{{}, std::string("B"), std::nullopt, DialogKind{DialogKind::Directory{}}, std::nullopt});
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(dialog_config_at(a).title, "A");
  EXPECT_EQ(dialog_config_at(a).extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(std::get<DialogKind::Open>(dialog_config_at(a).kind.value).multiple);
  EXPECT_EQ(dialog_config_at(b).title, "B");
  destroy_dialog_config(a);
  destroy_dialog_config(b);
  destroy_dialog_config(0);  // no effect
}

}  // namespace
}  // namespace vesk::picker
