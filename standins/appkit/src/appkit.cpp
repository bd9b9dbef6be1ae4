// AppKit and Foundation stand-in classes, registered with GCC's Objective-C
// runtime at run time. See include/vesk/standin/appkit.hpp.
#include <vesk/standin/appkit.hpp>
#include <vesk/standin/darwin_system.h>

#include <vesk/objc/objc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vesk::standin {
namespace {

struct Object {
    std::string cls;
    long rc = 1;
    std::string text;          // NSString bytes; NSURL string or path
    std::string url_kind;      // NSURL: "url" or "file"
    std::vector<id> elements;  // NSArray: retained elements
    Point origin{};            // NSWindow: screen origin; NSView: origin in the window
    id view = nullptr;         // NSWindow: content view (retained)
    Rect bounds{};             // NSView
    std::size_t picker = 0;    // NSSharingServicePicker: index into pickers
    id items = nullptr;        // NSSharingServicePicker: retained items array
    id window = nullptr;       // NSView: the window it is in (not retained)
    bool directory = false;    // NSURL: made with the directory flag set
    std::size_t panel = 0;     // NSSavePanel, NSOpenPanel: index into panels
    // NSAutoreleasePool: the objects it releases when drained (in elements)
};

struct State {
    std::recursive_mutex mutex;
    std::unordered_map<id, Object> objects;
    std::vector<id> autoreleased;
    std::vector<std::string> log;
    std::vector<PickerRecord> pickers;
    id application = nullptr;
    id key_window = nullptr;
    Point mouse{};
    PickerAnswer picker_answer = PickerAnswer::none;
    bool running = false;
    long activation_policy = 0;
    std::vector<long> policy_changes;
    std::vector<id> made_key;
    long panel_response = 0;
    std::vector<std::string> panel_paths;
    std::vector<PanelRecord> panels;
};

// The NSAutoreleasePool objects open on this thread, innermost last.
thread_local std::vector<id> open_pools;

State& state() {
    static State* s = new State(); // lives for the whole process
    return *s;
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "AppKit stand-in: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

Class cls_of(id self) {
    return object_getClass(self);
}

void log_message(id self, SEL sel, bool class_method) {
    const char* name = class_method ? class_getName(reinterpret_cast<Class>(self))
                                    : class_getName(cls_of(self));
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log.push_back(std::string(name) + (class_method ? " +" : " -") + sel_getName(sel));
}

Object& object(id self) {
    State& s = state();
    auto it = s.objects.find(self);
    if (it == s.objects.end()) {
        fail("message to an object that is not alive");
    }
    return it->second;
}

id create(Class cls) {
    id obj = class_createInstance(cls, 0);
    if (obj == nullptr) {
        fail("class_createInstance failed");
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object o;
    o.cls = class_getName(cls);
    s.objects.emplace(obj, std::move(o));
    return obj;
}

void retain_locked(id obj) {
    if (obj != nullptr) {
        ++object(obj).rc;
    }
}

void release_locked(id obj) {
    if (obj == nullptr) {
        return;
    }
    State& s = state();
    Object& o = object(obj);
    if (--o.rc > 0) {
        return;
    }
    Object dead = std::move(o);
    s.objects.erase(obj);
    for (id e : dead.elements) {
        release_locked(e);
    }
    release_locked(dead.view);
    release_locked(dead.items);
    object_dispose(obj);
}

// Hands `obj` (one reference) to the innermost pool of this thread, or to the
// list that drain_autoreleased() releases.
void autorelease_locked(id obj) {
    if (open_pools.empty()) {
        state().autoreleased.push_back(obj);
    } else {
        object(open_pools.back()).elements.push_back(obj);
    }
}

Class class_named(const char* name) {
    Class c = objc_getClass(name);
    if (c == Nil) {
        fail(std::string("class not registered: ") + name);
    }
    return c;
}

// --- NSObject ------------------------------------------------------------------
id root_alloc(id self, SEL sel) {
    log_message(self, sel, true);
    return create(reinterpret_cast<Class>(self));
}

id root_init(id self, SEL sel) {
    log_message(self, sel, false);
    return self;
}

id root_retain(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    retain_locked(self);
    return self;
}

void root_release(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    release_locked(self);
}

// --- NSApplication, NSWindow, NSView, NSEvent --------------------------------------
id app_shared(id self, SEL sel) {
    log_message(self, sel, true);
    std::lock_guard lock(state().mutex);
    return state().application;
}

id app_key_window(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return state().key_window;
}

BOOL app_is_running(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return state().running ? YES : NO;
}

long app_activation_policy(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return state().activation_policy;
}

BOOL app_set_activation_policy(id self, SEL sel, long policy) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    if (policy < 0 || policy > 2) {
        fail("setActivationPolicy: with an unknown policy");
    }
    state().activation_policy = policy;
    state().policy_changes.push_back(policy);
    return YES;
}

void window_make_key_and_order_front(id self, SEL sel, id /*sender*/) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    state().made_key.push_back(self);
}

id view_window(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return object(self).window;
}

id window_content_view(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return object(self).view;
}

Point window_convert_from_screen(id self, SEL sel, Point p) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    const Point o = object(self).origin;
    return Point{p.x - o.x, p.y - o.y};
}

Rect view_bounds(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return object(self).bounds;
}

Point view_convert_from_view(id self, SEL sel, Point p, id from_view) {
    log_message(self, sel, false);
    if (from_view != nullptr) {
        fail("convertPoint:fromView: supports only nil (window coordinates)");
    }
    std::lock_guard lock(state().mutex);
    const Object& v = object(self);
    return Point{p.x - v.origin.x + v.bounds.origin.x, p.y - v.origin.y + v.bounds.origin.y};
}

Point event_mouse_location(id self, SEL sel) {
    log_message(self, sel, true);
    std::lock_guard lock(state().mutex);
    return state().mouse;
}

// --- NSString, NSURL, NSArray --------------------------------------------------------
constexpr unsigned long utf8_encoding = 4;

id string_init_with_bytes(id self, SEL sel, const void* bytes, unsigned long length,
                          unsigned long encoding) {
    log_message(self, sel, false);
    if (encoding != utf8_encoding) {
        fail("initWithBytes:length:encoding: supports only NSUTF8StringEncoding (4)");
    }
    std::lock_guard lock(state().mutex);
    object(self).text.assign(static_cast<const char*>(bytes), length);
    return self;
}

// The stand-in's NSURL accepts a non-empty string of the characters that
// RFC 3986 allows in a URI (percent escapes included) and rejects the rest.
bool acceptable_url(const std::string& text) {
    static const char allowed[] = "-._~:/?#[]@!$&'()*+,;=%";
    if (text.empty()) {
        return false;
    }
    for (unsigned char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (c == 0 || std::strchr(allowed, c) == nullptr)) {
            return false;
        }
    }
    return true;
}

// NSURL, as Foundation does, answers nil for a string it does not take as a
// URL and for an empty file path.
id make_url(id string, const char* kind, bool directory = false) {
    std::string text;
    {
        std::lock_guard lock(state().mutex);
        if (string == nullptr || object(string).cls != "NSString") {
            fail("NSURL needs an NSString");
        }
        text = object(string).text;
    }
    if (std::strcmp(kind, "url") == 0 && !acceptable_url(text)) {
        return nullptr;
    }
    if (std::strcmp(kind, "file") == 0 && text.empty()) {
        return nullptr;
    }
    id url = create(class_named("NSURL"));
    std::lock_guard lock(state().mutex);
    Object& o = object(url);
    o.text = text;
    o.url_kind = kind;
    o.directory = directory;
    autorelease_locked(url);
    return url;
}

// A new autoreleased NSString holding `text`.
id autoreleased_string(const std::string& text) {
    id string = create(class_named("NSString"));
    std::lock_guard lock(state().mutex);
    object(string).text = text;
    autorelease_locked(string);
    return string;
}

id url_with_string(id self, SEL sel, id string) {
    log_message(self, sel, true);
    return make_url(string, "url");
}

id url_file_with_path(id self, SEL sel, id string) {
    log_message(self, sel, true);
    return make_url(string, "file");
}

id url_file_with_path_is_directory(id self, SEL sel, id string, BOOL directory) {
    log_message(self, sel, true);
    return make_url(string, "file", directory != NO);
}

id url_path(id self, SEL sel) {
    log_message(self, sel, false);
    std::string text;
    {
        std::lock_guard lock(state().mutex);
        const Object& url = object(self);
        if (url.url_kind != "file") {
            fail("path of a URL that is not a file URL");
        }
        text = url.text;
    }
    return autoreleased_string(text);
}

const char* string_utf8(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return object(self).text.c_str(); // lives as long as the string
}

unsigned long array_count(id self, SEL sel) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    return object(self).elements.size();
}

id array_object_at_index(id self, SEL sel, unsigned long index) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    const Object& array = object(self);
    if (index >= array.elements.size()) {
        fail("objectAtIndex: past the end");
    }
    return array.elements[index];
}

// --- NSAutoreleasePool ------------------------------------------------------------------
id pool_init(id self, SEL sel) {
    log_message(self, sel, false);
    open_pools.push_back(self);
    return self;
}

void pool_drain(id self, SEL sel) {
    log_message(self, sel, false);
    if (open_pools.empty() || open_pools.back() != self) {
        fail("drain of a pool that is not the innermost one of this thread");
    }
    open_pools.pop_back();
    std::lock_guard lock(state().mutex);
    release_locked(self); // releases what it holds
}

id array_init_with_objects(id self, SEL sel, const id* objects, unsigned long count) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    std::vector<id> elements(objects, objects + count);
    for (id e : elements) {
        if (e == nullptr) {
            fail("initWithObjects:count: with a nil object");
        }
        retain_locked(e);
    }
    object(self).elements = std::move(elements);
    return self;
}

// --- NSSharingServicePicker ------------------------------------------------------------
id picker_init_with_items(id self, SEL sel, id items) {
    log_message(self, sel, false);
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object& array = object(items);
    if (array.cls != "NSArray") {
        fail("initWithItems: needs an NSArray");
    }
    PickerRecord record;
    for (id e : array.elements) {
        const Object& item = object(e);
        if (item.cls == "NSString") {
            record.items.push_back(Item{"string", item.text});
        } else if (item.cls == "NSURL") {
            record.items.push_back(Item{item.url_kind, item.text});
        } else {
            fail("unexpected share item of class " + item.cls);
        }
    }
    retain_locked(items);
    Object& picker = object(self);
    picker.items = items;
    picker.picker = s.pickers.size();
    s.pickers.push_back(std::move(record));
    return self;
}

void picker_set_delegate(id self, SEL sel, id delegate) {
    log_message(self, sel, false);
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.pickers.at(object(self).picker).delegate = delegate; // not retained, as in AppKit
}

void picker_show(id self, SEL sel, Rect rect, id view, unsigned long edge) {
    log_message(self, sel, false);
    State& s = state();
    id delegate = nullptr;
    PickerAnswer how = PickerAnswer::none;
    {
        std::lock_guard lock(s.mutex);
        PickerRecord& r = s.pickers.at(object(self).picker);
        r.shown = true;
        r.rect = rect;
        r.view = view;
        r.edge = edge;
        delegate = r.delegate;
        how = s.picker_answer;
    }
    if (how != PickerAnswer::none && delegate != nullptr) {
        answer(delegate, how == PickerAnswer::choose_service);
    }
}

// --- NSSavePanel, NSOpenPanel -------------------------------------------------------------
// The Block ABI's layout of a block literal and its descriptor: the two
// fields every descriptor has, then copy and dispose helpers when
// BLOCK_HAS_COPY_DISPOSE is set, then the signature and the layout when
// BLOCK_HAS_SIGNATURE is set.
struct BlockDescriptor {
    unsigned long reserved;
    unsigned long size;
};
struct BlockCopyDispose {
    void (*copy)(void*, const void*);
    void (*dispose)(const void*);
};
struct BlockSignature {
    const char* signature;
    const char* layout;
};
struct BlockLiteral {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)(BlockLiteral*, long);
    const BlockDescriptor* descriptor;
};
constexpr int block_has_copy_dispose = 1 << 25;
constexpr int block_is_global = 1 << 28;
constexpr int block_has_signature = 1 << 30;

// The signature part of a block's descriptor, read as the blocks runtime
// reads it; null when the flags announce none.
const BlockSignature* block_signature(const BlockLiteral& block) {
    if ((block.flags & block_has_signature) == 0) return nullptr;
    const auto* next = reinterpret_cast<const char*>(block.descriptor + 1);
    if ((block.flags & block_has_copy_dispose) != 0) next += sizeof(BlockCopyDispose);
    return reinterpret_cast<const BlockSignature*>(next);
}

id make_panel(id cls_object, SEL sel) {
    log_message(cls_object, sel, true);
    Class cls = reinterpret_cast<Class>(cls_object);
    id panel = create(cls);
    State& s = state();
    std::lock_guard lock(s.mutex);
    PanelRecord record;
    record.cls = class_getName(cls);
    object(panel).panel = s.panels.size();
    s.panels.push_back(std::move(record));
    autorelease_locked(panel);
    return panel;
}

PanelRecord& panel_record(id panel) {
    return state().panels.at(object(panel).panel);
}

void add_setting(id self, SEL sel, const std::string& value) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    panel_record(self).settings.push_back(std::string(sel_getName(sel)) + " " + value);
}

void panel_set_flag(id self, SEL sel, BOOL flag) {
    add_setting(self, sel, flag != NO ? "YES" : "NO");
}

void panel_set_text(id self, SEL sel, id string) {
    std::string text;
    {
        std::lock_guard lock(state().mutex);
        if (string == nullptr || object(string).cls != "NSString") {
            fail(std::string(sel_getName(sel)) + " needs an NSString");
        }
        text = object(string).text;
    }
    add_setting(self, sel, text);
}

void panel_set_allowed_file_types(id self, SEL sel, id types) {
    std::string joined;
    {
        std::lock_guard lock(state().mutex);
        const Object& array = object(types);
        if (array.cls != "NSArray") {
            fail("setAllowedFileTypes: needs an NSArray");
        }
        for (id e : array.elements) {
            const Object& type = object(e);
            if (type.cls != "NSString") {
                fail("setAllowedFileTypes: needs NSStrings");
            }
            joined += (joined.empty() ? "" : " ") + type.text;
        }
    }
    add_setting(self, sel, joined);
}

void panel_set_directory_url(id self, SEL sel, id url) {
    std::string value;
    {
        std::lock_guard lock(state().mutex);
        const Object& u = object(url);
        if (u.cls != "NSURL" || u.url_kind != "file") {
            fail("setDirectoryURL: needs a file URL");
        }
        value = u.text + (u.directory ? " (directory)" : " (file)");
    }
    add_setting(self, sel, value);
}

void panel_set_level(id self, SEL sel, long level) {
    log_message(self, sel, false);
    std::lock_guard lock(state().mutex);
    panel_record(self).level = level;
}

void panel_begin_sheet(id self, SEL sel, id window, id handler) {
    log_message(self, sel, false);
    auto* block = reinterpret_cast<BlockLiteral*>(handler);
    if (block == nullptr || block->isa != static_cast<void*>(_NSConcreteGlobalBlock) ||
        (block->flags & block_is_global) == 0 || block->invoke == nullptr ||
        block->descriptor == nullptr || block->descriptor->reserved != 0 ||
        block->descriptor->size != sizeof(BlockLiteral)) {
        fail("beginSheetModalForWindow:completionHandler: needs a global block");
    }
    // void (^)(NSModalResponse), as clang describes it: its type encoding,
    // and no layout for a block that captures nothing.
    const BlockSignature* signature = block_signature(*block);
    if (signature == nullptr || signature->signature == nullptr ||
        std::strcmp(signature->signature, "v16@?0q8") != 0 || signature->layout != nullptr) {
        fail("beginSheetModalForWindow:completionHandler: the block's descriptor has no signature "
             "\"v16@?0q8\" followed by a null layout");
    }
    std::lock_guard lock(state().mutex);
    if (window == nullptr || object(window).cls != "NSWindow") {
        fail("beginSheetModalForWindow:completionHandler: needs a window");
    }
    PanelRecord& record = panel_record(self);
    record.sheet_window = window;
    record.completion_handler = handler;
}

long panel_run_modal(id self, SEL sel) {
    log_message(self, sel, false);
    long response = 0;
    BlockLiteral* handler = nullptr;
    {
        std::lock_guard lock(state().mutex);
        PanelRecord& record = panel_record(self);
        record.ran_modal = true;
        response = state().panel_response;
        handler = static_cast<BlockLiteral*>(const_cast<void*>(record.completion_handler));
    }
    if (handler != nullptr) {
        // The sheet ends with the modal run.
        handler->invoke(handler, response);
        std::lock_guard lock(state().mutex);
        panel_record(self).handler_called_with = response;
    }
    return response;
}

id file_url(const std::string& path) {
    id url = create(class_named("NSURL"));
    std::lock_guard lock(state().mutex);
    Object& o = object(url);
    o.text = path;
    o.url_kind = "file";
    autorelease_locked(url);
    return url;
}

id panel_url(id self, SEL sel) {
    log_message(self, sel, false);
    std::vector<std::string> paths;
    {
        std::lock_guard lock(state().mutex);
        paths = state().panel_paths;
    }
    return paths.empty() ? nullptr : file_url(paths.front());
}

id panel_urls(id self, SEL sel) {
    log_message(self, sel, false);
    std::vector<std::string> paths;
    {
        std::lock_guard lock(state().mutex);
        paths = state().panel_paths;
    }
    std::vector<id> urls;
    for (const std::string& p : paths) {
        urls.push_back(file_url(p));
    }
    id array = create(class_named("NSArray"));
    std::lock_guard lock(state().mutex);
    for (id u : urls) {
        retain_locked(u);
    }
    object(array).elements = std::move(urls);
    autorelease_locked(array);
    return array;
}

// --- Class registration ------------------------------------------------------------------
Class define(const char* name, Class superclass) {
    Class c = objc_allocateClassPair(superclass, name, 0);
    if (c == Nil) {
        fail(std::string("cannot define class ") + name);
    }
    if (superclass == Nil) {
        // A root class needs its isa slot before anything else.
        if (!class_addIvar(c, "isa", sizeof(Class), 3, "#")) {
            fail("cannot add isa to the root class");
        }
    }
    return c;
}

template <class F>
void add_instance(Class c, const char* sel, F* fn, const char* types) {
    if (!class_addMethod(c, sel_registerName(sel), objc::method_implementation(fn), types)) {
        fail(std::string("cannot add method ") + sel);
    }
}

template <class F>
void add_class_method(Class c, const char* sel, F* fn, const char* types) {
    add_instance(object_getClass(reinterpret_cast<id>(c)), sel, fn, types);
}

IMP unrecognised_selector(id receiver, SEL sel) {
    const char* name = receiver == nullptr ? "nil" : object_getClassName(receiver);
    fail(std::string("unrecognised selector ") + sel_getName(sel) + " sent to an instance of " +
         name);
}

void register_classes() {
    __objc_msg_forward2 = &unrecognised_selector;

    Class root = define("NSObject", Nil);
    add_class_method(root, "alloc", &root_alloc, "@@:");
    add_instance(root, "init", &root_init, "@@:");
    add_instance(root, "retain", &root_retain, "@@:");
    add_instance(root, "release", &root_release, "v@:");
    objc_registerClassPair(root);

    Class pool = define("NSAutoreleasePool", root);
    add_instance(pool, "init", &pool_init, "@@:");
    add_instance(pool, "drain", &pool_drain, "v@:");
    objc_registerClassPair(pool);

    Class app = define("NSApplication", root);
    add_class_method(app, "sharedApplication", &app_shared, "@@:");
    add_instance(app, "keyWindow", &app_key_window, "@@:");
    add_instance(app, "isRunning", &app_is_running, "C@:");
    add_instance(app, "activationPolicy", &app_activation_policy, "q@:");
    add_instance(app, "setActivationPolicy:", &app_set_activation_policy, "C@:q");
    objc_registerClassPair(app);

    Class window = define("NSWindow", root);
    add_instance(window, "contentView", &window_content_view, "@@:");
    add_instance(window, "convertPointFromScreen:", &window_convert_from_screen,
                 "{NSPoint=dd}@:{NSPoint=dd}");
    add_instance(window, "makeKeyAndOrderFront:", &window_make_key_and_order_front, "v@:@");
    objc_registerClassPair(window);

    // NSSavePanel is an NSWindow in AppKit too; NSOpenPanel an NSSavePanel.
    Class save_panel = define("NSSavePanel", window);
    add_class_method(save_panel, "savePanel", &make_panel, "@@:");
    add_instance(save_panel, "setAllowedFileTypes:", &panel_set_allowed_file_types, "v@:@");
    add_instance(save_panel, "setDirectoryURL:", &panel_set_directory_url, "v@:@");
    add_instance(save_panel, "setNameFieldStringValue:", &panel_set_text, "v@:@");
    add_instance(save_panel, "setMessage:", &panel_set_text, "v@:@");
    add_instance(save_panel, "setCanCreateDirectories:", &panel_set_flag, "v@:C");
    add_instance(save_panel, "setLevel:", &panel_set_level, "v@:q");
    add_instance(save_panel, "beginSheetModalForWindow:completionHandler:", &panel_begin_sheet,
                 "v@:@@?");
    add_instance(save_panel, "runModal", &panel_run_modal, "q@:");
    add_instance(save_panel, "URL", &panel_url, "@@:");
    objc_registerClassPair(save_panel);

    Class open_panel = define("NSOpenPanel", save_panel);
    add_class_method(open_panel, "openPanel", &make_panel, "@@:");
    add_instance(open_panel, "setCanChooseDirectories:", &panel_set_flag, "v@:C");
    add_instance(open_panel, "setCanChooseFiles:", &panel_set_flag, "v@:C");
    add_instance(open_panel, "setAllowsMultipleSelection:", &panel_set_flag, "v@:C");
    add_instance(open_panel, "URLs", &panel_urls, "@@:");
    objc_registerClassPair(open_panel);

    Class view = define("NSView", root);
    add_instance(view, "window", &view_window, "@@:");
    add_instance(view, "bounds", &view_bounds, "{NSRect={NSPoint=dd}{NSSize=dd}}@:");
    add_instance(view, "convertPoint:fromView:", &view_convert_from_view,
                 "{NSPoint=dd}@:{NSPoint=dd}@");
    objc_registerClassPair(view);

    Class event = define("NSEvent", root);
    add_class_method(event, "mouseLocation", &event_mouse_location, "{NSPoint=dd}@:");
    objc_registerClassPair(event);

    Class string = define("NSString", root);
    add_instance(string, "initWithBytes:length:encoding:", &string_init_with_bytes,
                 "@@:^vQQ");
    add_instance(string, "UTF8String", &string_utf8, "r*@:");
    objc_registerClassPair(string);

    Class url = define("NSURL", root);
    add_class_method(url, "URLWithString:", &url_with_string, "@@:@");
    add_class_method(url, "fileURLWithPath:", &url_file_with_path, "@@:@");
    add_class_method(url, "fileURLWithPath:isDirectory:", &url_file_with_path_is_directory, "@@:@C");
    add_instance(url, "path", &url_path, "@@:");
    objc_registerClassPair(url);

    Class array = define("NSArray", root);
    add_instance(array, "initWithObjects:count:", &array_init_with_objects, "@@:^@Q");
    add_instance(array, "count", &array_count, "Q@:");
    add_instance(array, "objectAtIndex:", &array_object_at_index, "@@:Q");
    objc_registerClassPair(array);

    Class picker = define("NSSharingServicePicker", root);
    add_instance(picker, "initWithItems:", &picker_init_with_items, "@@:@");
    add_instance(picker, "setDelegate:", &picker_set_delegate, "v@:@");
    add_instance(picker, "showRelativeToRect:ofView:preferredEdge:", &picker_show,
                 "v@:{NSRect={NSPoint=dd}{NSSize=dd}}@Q");
    objc_registerClassPair(picker);

    Class service = define("NSSharingService", root);
    objc_registerClassPair(service);

    state().application = create(app);
}

} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, register_classes);
    reset();
}

void reset_main_queue_and_waits(); // dispatch.cpp

void reset() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.log.clear();
        s.pickers.clear();
        s.key_window = nullptr;
        s.mouse = Point{};
        s.picker_answer = PickerAnswer::none;
        s.running = false;
        s.activation_policy = 0;
        s.policy_changes.clear();
        s.made_key.clear();
        s.panel_response = 0;
        s.panel_paths.clear();
        s.panels.clear();
    }
    reset_main_queue_and_waits();
}

std::vector<std::string> messages() {
    std::lock_guard lock(state().mutex);
    return state().log;
}

std::vector<std::string> messages_without_retain_release() {
    std::vector<std::string> out;
    for (std::string& m : messages()) {
        const bool rr = m.ends_with(" -retain") || m.ends_with(" -release");
        if (!rr) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

id make_window(Point origin, Point view_origin, Rect bounds, bool with_content_view) {
    id window = create(class_named("NSWindow"));
    id view = with_content_view ? create(class_named("NSView")) : nullptr;
    std::lock_guard lock(state().mutex);
    Object& w = object(window);
    w.origin = origin;
    if (view != nullptr) {
        Object& v = object(view);
        v.origin = view_origin;
        v.bounds = bounds;
        v.window = window;
        w.view = view; // the window's reference
    }
    return window;
}

id content_view(id window) {
    std::lock_guard lock(state().mutex);
    return object(window).view;
}

void release_window(id window) {
    std::lock_guard lock(state().mutex);
    release_locked(window);
}

void set_key_window(id window) {
    std::lock_guard lock(state().mutex);
    state().key_window = window;
}

void set_mouse_location(Point screen_point) {
    std::lock_guard lock(state().mutex);
    state().mouse = screen_point;
}

long retain_count(id obj) {
    std::lock_guard lock(state().mutex);
    auto it = state().objects.find(obj);
    return it == state().objects.end() ? 0 : it->second.rc;
}

std::size_t live_objects(const char* class_name) {
    std::lock_guard lock(state().mutex);
    std::size_t n = 0;
    for (const auto& [obj, o] : state().objects) {
        n += o.cls == class_name ? 1 : 0;
    }
    return n;
}

void drain_autoreleased() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<id> pool = std::move(s.autoreleased);
    s.autoreleased.clear();
    for (id obj : pool) {
        release_locked(obj);
    }
}

std::size_t unpooled_autoreleased() {
    std::lock_guard lock(state().mutex);
    return state().autoreleased.size();
}

void set_application_running(bool running) {
    std::lock_guard lock(state().mutex);
    state().running = running;
}

void set_activation_policy(long policy) {
    std::lock_guard lock(state().mutex);
    state().activation_policy = policy;
}

std::vector<long> activation_policy_changes() {
    std::lock_guard lock(state().mutex);
    return state().policy_changes;
}

std::vector<id> windows_made_key() {
    std::lock_guard lock(state().mutex);
    return state().made_key;
}

void detach_content_view(id window) {
    std::lock_guard lock(state().mutex);
    id view = object(window).view;
    if (view != nullptr) {
        object(view).window = nullptr;
    }
}

void set_panel_answer(long response, std::vector<std::string> paths) {
    std::lock_guard lock(state().mutex);
    state().panel_response = response;
    state().panel_paths = std::move(paths);
}

std::vector<PanelRecord> panels() {
    std::lock_guard lock(state().mutex);
    return state().panels;
}

void set_picker_answer(PickerAnswer how) {
    std::lock_guard lock(state().mutex);
    state().picker_answer = how;
}

std::vector<PickerRecord> pickers() {
    std::lock_guard lock(state().mutex);
    return state().pickers;
}

void answer(id delegate, bool choose) {
    id service = choose ? create(class_named("NSSharingService")) : nullptr;
    objc::msg<void>(delegate, objc::selector("sharingServicePicker:didChooseSharingService:"),
                    static_cast<id>(nullptr), service);
    if (service != nullptr) {
        std::lock_guard lock(state().mutex);
        release_locked(service);
    }
}

} // namespace vesk::standin
