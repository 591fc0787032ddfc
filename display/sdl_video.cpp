// SDL's video on a thread of its own, and what Xlib does there when the desktop is lost.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "display/sdl_library.h"
#include "display/window_display.h"
#include "process/signal_block.h"

namespace quillmar {

struct SdlVideo::Thread {
    explicit Thread(const char* library) : sdl(library) {}

    SdlLibrary sdl;
    std::string drivers;  // for SDL_HINT_VIDEODRIVER; empty where SDL_VIDEODRIVER names one

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void(const SdlFunctions&)>* work = nullptr;  // waiting or running
    bool started = false;
    bool ready = false;
    bool quitting = false;
    bool finished = false;
    // The desktop is lost, and the thread stays for good in the Xlib handler that said so.
    bool parked = false;
    std::atomic<bool> lost{false};

    std::thread thread;
};

namespace {

// Xlib's handlers are told only the display, and they run on the thread that made the X call:
// the video's thread, which this names.
thread_local SdlVideo::Thread* videoThread = nullptr;

// The process ends with the status its top chose, once that top's own way out has run.
void endWithoutLibraryDestructors(int status, void*) {
    std::fflush(nullptr);
    ::_exit(status);
}

// The desktop is lost to this run: the thread stays where Xlib called it, never to return into
// Xlib or the GL library that made the call, and the program's own thread, woken, ends the run
// as a break.
[[noreturn]] void stayLost(SdlVideo::Thread& thread) {
    // Xlib calls its handlers holding the display's lock, which then stays taken: the
    // libraries' own destructors at the process's end (GLX's farewell to the display) would
    // wait for it for good.
    ::on_exit(endWithoutLibraryDestructors, nullptr);
    {
        std::lock_guard lock(thread.mutex);
        thread.lost = true;
        thread.parked = true;
    }
    thread.changed.notify_all();
    for (;;) {
        ::pause();  // the program's signals are held off here: only a crash wakes it
    }
}

// A broken X connection (the window killed, the server gone): Xlib ends the process when this
// returns.
int onConnectionLost(::Display*) {
    if (SdlVideo::Thread* thread = videoThread) {
        stayLost(*thread);
    }
    return 0;
}

// Xlib's default for an X error ends the process too. Those SDL expects it catches itself; what
// comes here (the window destroyed by another client, say) leaves the call that made it with
// nothing to draw on, and the GL library would go on with it.
int onXError(::Display*, XErrorEvent*) {
    if (SdlVideo::Thread* thread = videoThread) {
        stayLost(*thread);
    }
    return 0;
}

// SDL brought libX11 in for its x11 driver; where it did, our handlers take Xlib's endings.
class XlibHandlers {
  public:
    XlibHandlers() : x11_(::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        if (x11_ != nullptr) {
            setIoHandler_ = reinterpret_cast<decltype(&XSetIOErrorHandler)>(
                ::dlsym(x11_, "XSetIOErrorHandler"));
            setErrorHandler_ =
                reinterpret_cast<decltype(&XSetErrorHandler)>(::dlsym(x11_, "XSetErrorHandler"));
        }
        install();
    }
    ~XlibHandlers() {
        if (x11_ != nullptr) {
            ::dlclose(x11_);
        }
    }
    XlibHandlers(const XlibHandlers&) = delete;
    XlibHandlers& operator=(const XlibHandlers&) = delete;

    // Again after SDL's calls, which may have set handlers of their own.
    void install() const {
        if (setIoHandler_ != nullptr && setErrorHandler_ != nullptr) {
            setIoHandler_(onConnectionLost);
            setErrorHandler_(onXError);
        }
    }

  private:
    void* x11_;
    decltype(&XSetIOErrorHandler) setIoHandler_ = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler_ = nullptr;
};

bool hasValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The desktops this session names, for SDL's driver hint.
std::string namedDrivers() {
    std::string drivers;
    if (hasValue("DISPLAY")) {
        drivers = "x11";
    }
    if (hasValue("WAYLAND_DISPLAY")) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
    }
    return drivers;
}

bool startVideo(const SdlVideo::Thread& thread) {
    const SdlFunctions& sdl = thread.sdl.functions();
    if (!thread.drivers.empty()) {
        sdl.SetHint(SDL_HINT_VIDEODRIVER, thread.drivers.c_str());
    }
    // Ctrl-C and termination stay with the console, which restores the terminal.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return sdl.InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void runVideo(const std::shared_ptr<SdlVideo::Thread>& thread) {
    videoThread = thread.get();
    const SdlFunctions& sdl = thread->sdl.functions();
    const bool ready = startVideo(*thread);
    XlibHandlers handlers;
    std::unique_lock lock(thread->mutex);
    thread->ready = ready;
    thread->started = true;
    thread->changed.notify_all();
    while (ready) {
        thread->changed.wait(lock, [&] { return thread->work != nullptr || thread->quitting; });
        if (thread->work == nullptr) {
            break;
        }
        lock.unlock();
        (*thread->work)(sdl);
        handlers.install();
        lock.lock();
        thread->work = nullptr;
        thread->changed.notify_all();
    }
    lock.unlock();
    sdl.Quit();
    lock.lock();
    thread->finished = true;
    thread->changed.notify_all();
}

}  // namespace

SdlVideo::SdlVideo(const char* library) {
    // Without a desktop SDL is not even loaded.
    std::string drivers;
    if (!hasValue("SDL_VIDEODRIVER")) {
        drivers = namedDrivers();
        if (drivers.empty()) {
            return;
        }
    }
    auto thread = std::make_shared<Thread>(library != nullptr ? library : SdlLibraryName);
    if (!thread->sdl.loaded()) {
        return;
    }
    thread->drivers = std::move(drivers);
    {
        // The program's signals go to its own thread, where the console waits for them; the crash
        // signals are not held off, so a crash here still reaches the crash handler.
        process::SignalBlock blocked;
        thread->thread = std::thread(runVideo, thread);
    }
    std::unique_lock lock(thread->mutex);
    thread->changed.wait(lock, [&] { return thread->started || thread->parked; });
    lock.unlock();
    thread_ = std::move(thread);
}

SdlVideo::~SdlVideo() {
    if (!thread_) {
        return;
    }
    std::unique_lock lock(thread_->mutex);
    thread_->quitting = true;
    thread_->changed.notify_all();
    thread_->changed.wait(lock, [&] { return thread_->finished || thread_->parked; });
    const bool parked = thread_->parked;
    lock.unlock();
    if (parked) {
        // It never comes back; what it uses stays with it.
        thread_->thread.detach();
    } else {
        thread_->thread.join();
    }
}

bool SdlVideo::ready() const {
    if (!thread_) {
        return false;
    }
    std::lock_guard lock(thread_->mutex);
    return thread_->ready;
}

bool SdlVideo::lost() const {
    return thread_ && thread_->lost;
}

bool SdlVideo::run(const std::function<void(const SdlFunctions&)>& work) {
    if (!thread_) {
        return false;
    }
    std::unique_lock lock(thread_->mutex);
    if (!thread_->ready || thread_->parked || thread_->finished) {
        return false;
    }
    thread_->work = &work;
    thread_->changed.notify_all();
    thread_->changed.wait(lock, [&] { return thread_->work == nullptr || thread_->parked; });
    return !thread_->lost;
}

}  // namespace quillmar
