#include "WaylandClientLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include <wayland-client.h>

#include "FailureLog.h"
#include "FileDescriptor.h"

namespace {

constexpr char kLibrary[] = "libwayland-client.so.0";

// What the backend calls in the library, found by name once it is loaded.
struct Functions {
    wl_display* (*displayConnectToFd)(int);
    void (*displayDisconnect)(wl_display*);
    int (*displayGetFd)(wl_display*);
    int (*displayGetError)(wl_display*);
    uint32_t (*displayGetProtocolError)(wl_display*, const wl_interface**, uint32_t*);
    int (*displayFlush)(wl_display*);
    int (*displayDispatchPending)(wl_display*);
    int (*displayPrepareRead)(wl_display*);
    void (*displayCancelRead)(wl_display*);
    int (*displayReadEvents)(wl_display*);
    void (*logSetHandlerClient)(wl_log_func_t);
    wl_proxy* (*proxyMarshalArrayFlags)(wl_proxy*, uint32_t, const wl_interface*, uint32_t,
                                        uint32_t, wl_argument*);
    int (*proxyAddListener)(wl_proxy*, void (**)(void), void*);
    void (*proxyDestroy)(wl_proxy*);
    uint32_t (*proxyGetVersion)(wl_proxy*);
    const char* (*proxyGetClass)(wl_proxy*);
};

// The most arguments a message has, as the library counts them.
constexpr size_t kMostArguments = 20;
// More than the interfaces of every protocol the backend speaks.
constexpr size_t kMostInterfaces = 64;

// The state of the one library of the process, under gLock.
std::mutex gLock;
bool gTried = false;
status_t gStatus = B_NO_INIT;
int gError = 0;
Functions gFunctions;
// The interfaces of the objects made so far, found again by the name the library gives an
// object's class: a request's arguments are read as its signature in that interface lists them.
// The library's display counts as the backend's wl_display; every other object comes from a
// request made here, or from an event of an object whose interface is known.
const wl_interface* gInterfaces[kMostInterfaces];
size_t gInterfaceCount = 0;

template <typename Function>
bool Find(void* library, const char* name, Function** function) {
    void* address = dlsym(library, name);
    *function = reinterpret_cast<Function*>(address);
    return address != nullptr;
}

bool FindAll(void* library) {
    Functions& f = gFunctions;
    return Find(library, "wl_display_connect_to_fd", &f.displayConnectToFd) &&
           Find(library, "wl_display_disconnect", &f.displayDisconnect) &&
           Find(library, "wl_display_get_fd", &f.displayGetFd) &&
           Find(library, "wl_display_get_error", &f.displayGetError) &&
           Find(library, "wl_display_get_protocol_error", &f.displayGetProtocolError) &&
           Find(library, "wl_display_flush", &f.displayFlush) &&
           Find(library, "wl_display_dispatch_pending", &f.displayDispatchPending) &&
           Find(library, "wl_display_prepare_read", &f.displayPrepareRead) &&
           Find(library, "wl_display_cancel_read", &f.displayCancelRead) &&
           Find(library, "wl_display_read_events", &f.displayReadEvents) &&
           Find(library, "wl_log_set_handler_client", &f.logSetHandlerClient) &&
           Find(library, "wl_proxy_marshal_array_flags", &f.proxyMarshalArrayFlags) &&
           Find(library, "wl_proxy_add_listener", &f.proxyAddListener) &&
           Find(library, "wl_proxy_destroy", &f.proxyDestroy) &&
           Find(library, "wl_proxy_get_version", &f.proxyGetVersion) &&
           Find(library, "wl_proxy_get_class", &f.proxyGetClass);
}

size_t ArgumentCount(const char* signature) {
    size_t count = 0;
    for (; *signature != '\0'; signature++) {
        if (*signature != '?' && (*signature < '0' || *signature > '9'))
            count++;
    }
    return count;
}

// With the interfaces the objects its events make have. Under gLock.
void Remember(const wl_interface* interface) {
    if (interface == nullptr)
        return;
    for (size_t i = 0; i < gInterfaceCount; i++) {
        if (gInterfaces[i] == interface)
            return;
    }
    if (gInterfaceCount == kMostInterfaces)
        return;
    gInterfaces[gInterfaceCount++] = interface;
    for (int e = 0; e < interface->event_count; e++) {
        const wl_message& event = interface->events[e];
        for (size_t a = 0; a < ArgumentCount(event.signature); a++) Remember(event.types[a]);
    }
}

// Loads the library the first time; the functions, or null with errno. Under gLock.
const Functions* LoadedLocked() {
    if (!gTried) {
        gTried = true;
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            // The loader keeps its open's errno to itself; a descriptor tried here tells the
            // commonest cause, and the operator's line the loader's own words.
            const FileDescriptor probe(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
            gError = probe.Get() < 0 ? errno : ELIBACC;
            LogFailure("can not load the Wayland client library: %s",
                       reason != nullptr ? reason : kLibrary);
        } else if (!FindAll(library)) {
            const char* reason = dlerror();
            gError = ENOSYS;
            LogFailure("can not use the Wayland client library: %s",
                       reason != nullptr ? reason : kLibrary);
            dlclose(library);
        } else {
            gStatus = B_OK;
            Remember(&wl_display_interface);
        }
    }
    if (gStatus != B_OK) {
        errno = gError;
        return nullptr;
    }
    return &gFunctions;
}

const Functions* Loaded() {
    std::lock_guard<std::mutex> hold(gLock);
    return LoadedLocked();
}

// The request of an object's interface, found by the name of its class; null when unknown.
const wl_message* Request(const char* name, uint32_t opcode) {
    std::lock_guard<std::mutex> hold(gLock);
    for (size_t i = 0; name != nullptr && i < gInterfaceCount; i++) {
        const wl_interface* interface = gInterfaces[i];
        if (std::strcmp(interface->name, name) == 0)
            return opcode < uint32_t(interface->method_count) ? &interface->methods[opcode]
                                                              : nullptr;
    }
    return nullptr;
}

// The request's arguments as the caller gave them after its signature, as the library's own
// wl_proxy_marshal_flags reads them. False when the signature has more than the library takes.
bool ReadArguments(const char* signature, va_list* list, wl_argument* arguments) {
    size_t count = 0;
    for (; *signature != '\0'; signature++) {
        const char type = *signature;
        if (type == '?' || (type >= '0' && type <= '9'))
            continue;
        if (count == kMostArguments)
            return false;
        wl_argument& argument = arguments[count++];
        switch (type) {
            case 'i':
                argument.i = va_arg(*list, int32_t);
                break;
            case 'u':
                argument.u = va_arg(*list, uint32_t);
                break;
            case 'f':
                argument.f = va_arg(*list, wl_fixed_t);
                break;
            case 's':
                argument.s = va_arg(*list, const char*);
                break;
            case 'o':
            case 'n':
                argument.o = va_arg(*list, wl_object*);
                break;
            case 'a':
                argument.a = va_arg(*list, wl_array*);
                break;
            case 'h':
                argument.h = va_arg(*list, int32_t);
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

status_t LoadWaylandClient() {
    return Loaded() != nullptr ? B_OK : B_ERROR;
}

wl_display* wl_display_connect_to_fd(int fd) {
    const Functions* library = Loaded();
    if (library == nullptr) {
        // Taken like the library's own call takes it: closed on failure, errno kept.
        const FileDescriptor taken(fd);
        return nullptr;
    }
    return library->displayConnectToFd(fd);
}

void wl_display_disconnect(wl_display* display) {
    if (const Functions* library = Loaded())
        library->displayDisconnect(display);
}

int wl_display_get_fd(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayGetFd(display) : -1;
}

int wl_display_get_error(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayGetError(display) : errno;
}

uint32_t wl_display_get_protocol_error(wl_display* display, const wl_interface** interface,
                                       uint32_t* id) {
    const Functions* library = Loaded();
    if (library != nullptr)
        return library->displayGetProtocolError(display, interface, id);
    if (interface != nullptr)
        *interface = nullptr;
    if (id != nullptr)
        *id = 0;
    return 0;
}

int wl_display_flush(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayFlush(display) : -1;
}

int wl_display_dispatch_pending(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayDispatchPending(display) : -1;
}

int wl_display_prepare_read(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayPrepareRead(display) : -1;
}

void wl_display_cancel_read(wl_display* display) {
    if (const Functions* library = Loaded())
        library->displayCancelRead(display);
}

int wl_display_read_events(wl_display* display) {
    const Functions* library = Loaded();
    return library != nullptr ? library->displayReadEvents(display) : -1;
}

void wl_log_set_handler_client(wl_log_func_t handler) {
    if (const Functions* library = Loaded())
        library->logSetHandlerClient(handler);
}

wl_proxy* wl_proxy_marshal_flags(wl_proxy* proxy, uint32_t opcode, const wl_interface* interface,
                                 uint32_t version, uint32_t flags, ...) {
    const Functions* library = Loaded();
    if (library == nullptr)
        return nullptr;
    const wl_message* request = Request(library->proxyGetClass(proxy), opcode);
    wl_argument arguments[kMostArguments];
    va_list list;
    va_start(list, flags);
    const bool read = request != nullptr && ReadArguments(request->signature, &list, arguments);
    va_end(list);
    if (!read) {
        // Not sent; a destructor still destroys the object, as the library's own would.
        if ((flags & WL_MARSHAL_FLAG_DESTROY) != 0)
            library->proxyDestroy(proxy);
        errno = EINVAL;
        return nullptr;
    }
    wl_proxy* made =
        library->proxyMarshalArrayFlags(proxy, opcode, interface, version, flags, arguments);
    if (made != nullptr) {
        std::lock_guard<std::mutex> hold(gLock);
        Remember(interface);
    }
    return made;
}

int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data) {
    const Functions* library = Loaded();
    return library != nullptr ? library->proxyAddListener(proxy, implementation, data) : -1;
}

void wl_proxy_destroy(wl_proxy* proxy) {
    if (const Functions* library = Loaded())
        library->proxyDestroy(proxy);
}

uint32_t wl_proxy_get_version(wl_proxy* proxy) {
    const Functions* library = Loaded();
    return library != nullptr ? library->proxyGetVersion(proxy) : 0;
}
