// The macOS panels on the main thread, against the AppKit stand-in: the
// settings per operation, the directory URL, the set-up and clean-up around
// the run, the results, and the parent window of a description.
#include <optional>
#include <string>
#include <vector>

#include "fake_jni_env.hpp"
#include "macos_fixture.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::picker::testing {
namespace {

using macos::PanelOperation;
using vesk::jni::testing::FakeJni;

constexpr long kOk = 1;
constexpr long kCancel = 0;

// Runs one operation of the facility and gives its paths (one for the
// single-path operations).
std::optional<std::vector<NativePath>> run(PanelOperation operation, DialogRequest request) {
  switch (operation) {
    case PanelOperation::OpenMultiple:
      return run_open_multiple_dialog(std::move(request));
    case PanelOperation::Open:
    case PanelOperation::Folder:
    case PanelOperation::Save: {
      auto path = operation == PanelOperation::Open     ? run_open_dialog(std::move(request))
                  : operation == PanelOperation::Folder ? run_folder_dialog(std::move(request))
                                                        : run_save_dialog(std::move(request));
      if (!path) return std::nullopt;
      return std::vector<NativePath>{*path};
    }
  }
  return std::nullopt;
}

// --- Settings, per operation ---------------------------------------------------------

struct SettingsCase {
  const char* name;
  PanelOperation operation;
  std::vector<std::string> extensions;  // one filter when not empty
  bool starting_directory;              // the test's existing directory
  std::optional<std::string> file_name;
  std::optional<std::string> title;
  bool parent;
  const char* panel_class;
  std::vector<std::string> settings;  // "{dir}" stands for the directory
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class PanelSettingsTest : public StandinTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(PanelSettingsTest, SettingsInOrder) {
  const SettingsCase& c = GetParam();
  TempDirectory dir;
  TestWindow window;
  DialogRequest request;
  if (!c.extensions.empty()) request.filters.push_back(DialogFilter{kSelectedTypesFilterName, c.extensions});
  if (c.starting_directory) request.starting_directory = dir.path.native();
  request.file_name = c.file_name;
  request.title = c.title;
  if (c.parent) request.parent = window.parent();

  EXPECT_EQ(run(c.operation, std::move(request)), std::nullopt);  // cancelled

  const auto panels = standin::panels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].cls, c.panel_class);
  std::vector<std::string> expected;
  for (std::string s : c.settings) {
    if (auto at = s.find("{dir}"); at != std::string::npos) s.replace(at, 5, dir.path.native());
    expected.push_back(s);
  }
  EXPECT_EQ(panels[0].settings, expected);
  EXPECT_EQ(panels[0].level, standin::shielding_window_level);
  EXPECT_EQ(panels[0].sheet_window, c.parent ? window.window : nullptr);
  EXPECT_TRUE(panels[0].ran_modal);
}

const std::vector<std::string> kNothing;
INSTANTIATE_TEST_SUITE_P(
    Operations, PanelSettingsTest,
    ::testing::Values(
        SettingsCase{"OpenBare", PanelOperation::Open, {}, false, std::nullopt, std::nullopt, false, "NSOpenPanel",
                     {"setCanChooseDirectories: NO", "setCanChooseFiles: YES"}},
        SettingsCase{"OpenEverything", PanelOperation::Open, {"png", "jpg"}, true, "a.txt", "Pick", true,
                     "NSOpenPanel",
                     {"setAllowedFileTypes: png jpg", "setDirectoryURL: {dir}/a.txt (directory)",
                      "setNameFieldStringValue: a.txt", "setMessage: Pick", "setCanChooseDirectories: NO",
                      "setCanChooseFiles: YES"}},
        SettingsCase{"OpenMultipleBare", PanelOperation::OpenMultiple, {}, false, std::nullopt, std::nullopt, false,
                     "NSOpenPanel",
                     {"setCanChooseDirectories: NO", "setCanChooseFiles: YES", "setAllowsMultipleSelection: YES"}},
        SettingsCase{"OpenMultipleEverything", PanelOperation::OpenMultiple, {"png"}, true, "n.txt", "", true,
                     "NSOpenPanel",
                     {"setAllowedFileTypes: png", "setDirectoryURL: {dir}/n.txt (directory)", "setMessage: ",
                      "setCanChooseDirectories: NO", "setCanChooseFiles: YES", "setAllowsMultipleSelection: YES"}},
        SettingsCase{"FolderBare", PanelOperation::Folder, {}, false, std::nullopt, std::nullopt, false,
                     "NSOpenPanel",
                     {"setCanCreateDirectories: YES", "setCanChooseDirectories: YES", "setCanChooseFiles: NO"}},
        SettingsCase{"FolderEverythingButNoTypes", PanelOperation::Folder, {"png"}, true, "n.txt", "Where", true,
                     "NSOpenPanel",
                     {"setDirectoryURL: {dir}/n.txt (directory)", "setMessage: Where", "setCanCreateDirectories: YES",
                      "setCanChooseDirectories: YES", "setCanChooseFiles: NO"}},
        SettingsCase{"SaveBare", PanelOperation::Save, {}, false, std::nullopt, std::nullopt, false, "NSSavePanel",
                     kNothing},
        SettingsCase{"SaveEverything", PanelOperation::Save, {"txt", ""}, true, "notes.txt", "Save as", true,
                     "NSSavePanel",
                     {"setAllowedFileTypes: txt ", "setDirectoryURL: {dir}/notes.txt (directory)",
                      "setNameFieldStringValue: notes.txt", "setMessage: Save as"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The directory URL ------------------------------------------------------------------

TEST_F(StandinTest, DirectoryUrlAppendsTheFileNameOnlyToAnExistingDirectory) {
  TempDirectory dir;
  const std::string existing = dir.path.native();
  const std::string missing = existing + "/not-there";
  struct Case {
    std::string directory;
    std::optional<std::string> file_name;
    std::string url;
  };
  const Case cases[] = {
      {existing, "report.txt", existing + "/report.txt"},
      {existing + "/", "report.txt", existing + "/report.txt"},
      {existing, "/elsewhere/report.txt", "/elsewhere/report.txt"},
      {missing, "report.txt", missing},
      {existing, std::nullopt, existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + " + " + c.file_name.value_or("(none)"));
    standin::reset();
    DialogRequest request;
    request.starting_directory = c.directory;
    request.file_name = c.file_name;
    EXPECT_EQ(run_save_dialog(std::move(request)), std::nullopt);
    const auto panels = standin::panels();
    ASSERT_EQ(panels.size(), 1u);
    ASSERT_FALSE(panels[0].settings.empty());
    EXPECT_EQ(panels[0].settings[0], "setDirectoryURL: " + c.url + " (directory)");
  }
}

// --- Set-up, run and clean-up ------------------------------------------------------------

TEST_F(StandinTest, SaveWithParentSendsEveryStepInOrderAndGivesEveryReferenceBack) {
  TestWindow parent;
  TestWindow key;
  standin::set_key_window(key.window);
  standin::set_activation_policy(2);
  standin::set_panel_answer(kOk, {"/tmp/chosen.txt"});
  DialogRequest request;
  request.title = "T";
  request.parent = parent.parent();

  EXPECT_EQ(run_save_dialog(std::move(request)), NativePath("/tmp/chosen.txt"));

  EXPECT_EQ(standin::messages_without_retain_release(),
            (std::vector<std::string>{
                "NSAutoreleasePool +alloc",
                "NSAutoreleasePool -init",
                "NSSavePanel +savePanel",
                "NSString +alloc",
                "NSString -initWithBytes:length:encoding:",
                "NSSavePanel -setMessage:",
                "NSApplication +sharedApplication",
                "NSApplication -activationPolicy",
                "NSApplication -setActivationPolicy:",
                "NSApplication -keyWindow",
                "NSSavePanel -setLevel:",
                "NSView -window",
                "NSSavePanel -beginSheetModalForWindow:completionHandler:",
                "NSSavePanel -runModal",
                "NSSavePanel -URL",
                "NSURL -path",
                "NSString -UTF8String",
                "NSWindow -makeKeyAndOrderFront:",
                "NSApplication -setActivationPolicy:",
                "NSAutoreleasePool -drain",
            }));
  const auto panels = standin::panels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].level, standin::shielding_window_level);
  EXPECT_EQ(panels[0].sheet_window, parent.window);
  EXPECT_NE(panels[0].completion_handler, nullptr);
  EXPECT_EQ(panels[0].handler_called_with, kOk);  // the handler ran, and did nothing
  EXPECT_EQ(standin::activation_policy_changes(), (std::vector<long>{1, 2}));
  EXPECT_EQ(standin::windows_made_key(), std::vector<id>{key.window});

  // Panel, URL and strings are gone through the operation's pool; the
  // windows are back to the test's references.
  EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
  for (const char* cls : {"NSSavePanel", "NSURL", "NSString", "NSAutoreleasePool"}) {
    EXPECT_EQ(standin::live_objects(cls), 0u) << cls;
  }
  EXPECT_EQ(standin::retain_count(parent.window), 1);
  EXPECT_EQ(standin::retain_count(parent.view()), 1);
  EXPECT_EQ(standin::retain_count(key.window), 1);
}

TEST_F(StandinTest, ActivationPolicyIsSetBackAsItWasRead) {
  struct Case {
    long policy;
    std::vector<long> changes;
  };
  for (const Case& c : {Case{0, {0}}, Case{1, {1}}, Case{2, {1, 2}}}) {
    SCOPED_TRACE(c.policy);
    standin::reset();
    standin::set_activation_policy(c.policy);
    EXPECT_EQ(run_folder_dialog(DialogRequest{}), std::nullopt);
    EXPECT_EQ(standin::activation_policy_changes(), c.changes);
  }
}

TEST_F(StandinTest, CancelReleasesPanelAndWindowAndRestoresTheKeyWindow) {
  for (const bool with_key_window : {false, true}) {
    SCOPED_TRACE(with_key_window ? "key window" : "no key window");
    standin::reset();
    TestWindow parent;
    TestWindow key;
    standin::set_key_window(with_key_window ? key.window : nullptr);
    standin::set_panel_answer(kCancel, {"/not/returned"});
    DialogRequest request;
    request.parent = parent.parent();
    EXPECT_EQ(run_open_dialog(std::move(request)), std::nullopt);
    EXPECT_EQ(standin::live_objects("NSOpenPanel"), 0u);
    EXPECT_EQ(standin::retain_count(parent.window), 1);
    EXPECT_EQ(standin::retain_count(key.window), 1);
    EXPECT_EQ(standin::windows_made_key(), with_key_window ? std::vector<id>{key.window} : std::vector<id>{});
    EXPECT_EQ(standin::panels().at(0).handler_called_with, kCancel);
  }
}

// --- Results ---------------------------------------------------------------------------------

TEST_F(StandinTest, AnswerOneGivesThePathsInOrderAndAnythingElseNothing) {
  const std::vector<std::string> three = {"/a/1.png", "/b/2.png", "/c/3.png"};
  standin::set_panel_answer(kOk, three);
  EXPECT_EQ(run_open_multiple_dialog(DialogRequest{}), three);
  EXPECT_EQ(run_open_dialog(DialogRequest{}), NativePath("/a/1.png"));
  EXPECT_EQ(run_folder_dialog(DialogRequest{}), NativePath("/a/1.png"));
  for (const long other : {0L, 2L, -1000L}) {
    SCOPED_TRACE(other);
    standin::set_panel_answer(other, three);
    for (PanelOperation op : {PanelOperation::Open, PanelOperation::OpenMultiple, PanelOperation::Folder,
                              PanelOperation::Save}) {
      EXPECT_EQ(run(op, DialogRequest{}), std::nullopt);
    }
  }
  EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
  EXPECT_EQ(standin::live_objects("NSURL"), 0u);
  EXPECT_EQ(standin::live_objects("NSArray"), 0u);
}

// Through the native methods: the paths become Java strings through the
// shared conversion; a cancel gives the empty array or null.
TEST_F(StandinTest, ShowMethodsHandThePathsToJava) {
  FakeJni jni;
  const jlong open = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createFileDialog(
      jni.env(), nullptr, nullptr, nullptr, nullptr, JNI_TRUE, 0);
  const jlong save = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
      jni.env(), nullptr, nullptr, nullptr, jni.string("n.txt"), nullptr, 0);

  standin::set_panel_answer(kOk, {"/tmp/a\xFF.txt", "/tmp/b.txt"});
  jobjectArray chosen = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showFileDialog(
      jni.env(), nullptr, open);
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(jni.elements(chosen).size(), 2u);
  EXPECT_EQ(jni.string_bytes(jni.elements(chosen)[0]), "/tmp/a\xEF\xBF\xBD.txt");
  EXPECT_EQ(jni.string_bytes(jni.elements(chosen)[1]), "/tmp/b.txt");
  jstring saved = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showSaveDialog(jni.env(), nullptr,
                                                                                              save);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(jni.string_bytes(saved), "/tmp/a\xEF\xBF\xBD.txt");

  standin::set_panel_answer(kCancel);
  chosen = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showFileDialog(jni.env(), nullptr, open);
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(jni.elements(chosen).empty());
  EXPECT_EQ(Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showSaveDialog(jni.env(), nullptr, save),
            nullptr);
  EXPECT_EQ(Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showDirectoryDialog(jni.env(), nullptr,
                                                                                             open),
            nullptr);
  EXPECT_TRUE(jni.thrown.empty());
  Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, open);
  Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, save);
}

// --- The parent window of a description -----------------------------------------------------

TEST_F(StandinTest, ParentWindowIsTheContentViewAndEveryReferenceIsGivenBack) {
  EXPECT_EQ(parent_window_from_ns_window(0), std::nullopt);
  EXPECT_TRUE(standin::messages().empty());

  id bare = standin::make_window({0, 0}, {0, 0}, {{0, 0}, {1, 1}}, /*with_content_view=*/false);
  EXPECT_EQ(parent_window_from_ns_window(reinterpret_cast<std::intptr_t>(bare)), std::nullopt);
  EXPECT_EQ(standin::messages(),
            (std::vector<std::string>{"NSWindow -retain", "NSWindow -contentView", "NSWindow -release"}));
  EXPECT_EQ(standin::retain_count(bare), 1);
  standin::release_window(bare);

  standin::reset();
  TestWindow window;
  const auto parent = parent_window_from_ns_window(window.handle());
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->window.ns_view, static_cast<void*>(window.view()));
  EXPECT_EQ(standin::messages(),
            (std::vector<std::string>{"NSWindow -retain", "NSWindow -contentView", "NSView -retain",
                                      "NSView -release", "NSWindow -release"}));
  EXPECT_EQ(standin::retain_count(window.window), 1);
  EXPECT_EQ(standin::retain_count(window.view()), 1);
}

}  // namespace
}  // namespace vesk::picker::testing
