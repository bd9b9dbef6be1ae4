// AppKit and Foundation stand-in classes, registered with GCC's Objective-C
// runtime at run time. See include/vesk/standin/appkit.hpp.
#include <vesk/standin/appkit.hpp>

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
};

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

id make_url(id string, const char* kind) {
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
    id url = create(class_named("NSURL"));
    std::lock_guard lock(state().mutex);
    Object& o = object(url);
    o.text = text;
    o.url_kind = kind;
    state().autoreleased.push_back(url);
    return url;
}

id url_with_string(id self, SEL sel, id string) {
    log_message(self, sel, true);
    return make_url(string, "url");
}

id url_file_with_path(id self, SEL sel, id string) {
    log_message(self, sel, true);
    return make_url(string, "file");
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

    Class app = define("NSApplication", root);
    add_class_method(app, "sharedApplication", &app_shared, "@@:");
    add_instance(app, "keyWindow", &app_key_window, "@@:");
    objc_registerClassPair(app);

    Class window = define("NSWindow", root);
    add_instance(window, "contentView", &window_content_view, "@@:");
    add_instance(window, "convertPointFromScreen:", &window_convert_from_screen,
                 "{NSPoint=dd}@:{NSPoint=dd}");
    objc_registerClassPair(window);

    Class view = define("NSView", root);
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
    objc_registerClassPair(string);

    Class url = define("NSURL", root);
    add_class_method(url, "URLWithString:", &url_with_string, "@@:@");
    add_class_method(url, "fileURLWithPath:", &url_file_with_path, "@@:@");
    objc_registerClassPair(url);

    Class array = define("NSArray", root);
    add_instance(array, "initWithObjects:count:", &array_init_with_objects, "@@:^@Q");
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
