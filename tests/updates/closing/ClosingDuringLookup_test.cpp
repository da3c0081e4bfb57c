// Closing the last editor while the update check waits on a name lookup that hangs: the
// checker goes at once, and the module that holds the check's thread stays loaded until
// that thread has ended, although the host unloads it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ClosingDuringLookup, TheEditorClosesAtOnceAndTheModuleOutlivesTheCheck) {
    const char* marker = getenv("HANGING_LOOKUP_MARKER");
    const char* hang = getenv("HANGING_LOOKUP_SECONDS");
    ASSERT_TRUE(marker != nullptr && hang != nullptr) << "runs under the hanging lookup (see CMakeLists.txt)";
    fs::remove(marker);

    const auto home = fs::temp_directory_path() / ("closing-lookup-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("KALMOR_NO_UPDATE_CHECK");

    void* module = dlopen(CHECK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto open = reinterpret_cast<void (*)(const char*)>(dlsym(module, "checkModuleOpenEditor"));
    auto close = reinterpret_cast<double (*)()>(dlsym(module, "checkModuleCloseEditor"));
    ASSERT_TRUE(open != nullptr && close != nullptr);

    // A host name, as the service has: the lookup is where the check hangs.
    open("https://updates.kalmor.audio/api/updates");
    ASSERT_TRUE(waitFor([&] { return contents(marker).find("updates.kalmor.audio") != std::string::npos; }, 10.0))
        << "the check never looked the service up";

    const double closeMs = close();
    EXPECT_LT(closeMs, 50.0) << "closing the editor waited for the name lookup";
    dlclose(module);

    // The check's thread still waits in the lookup: its code must still be there.
    void* still = dlopen(CHECK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(still, nullptr) << "the module was unloaded under a running check";
    auto running = reinterpret_cast<int (*)()>(dlsym(still, "checkModuleRunningChecks"));
    ASSERT_NE(running, nullptr);
    std::printf("closing took %.2f ms; checks still running after the unload: %d\n", closeMs, running());
    EXPECT_TRUE(waitFor([&] { return running() == 0; }, std::atof(hang) + 20.0))
        << "the check's thread never ended after its lookup returned";
    dlclose(still);
    fs::remove_all(home);
}
