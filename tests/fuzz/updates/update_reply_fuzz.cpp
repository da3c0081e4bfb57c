// libFuzzer target for the update service's reply: any bytes must give a refusal or a
// reply that keeps the promises the editor relies on (a short printable version, https
// links or none), and the version order must stay antisymmetric on whatever comes back.
#include "updates/Reply.h"
#include "updates/ServiceAddress.h"
#include "updates/Version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace kalmor::updates;

    const auto half = input.size() / 2;
    const auto a = input.substr(0, half), b = input.substr(half);
    if (compareVersions(a, b) != -compareVersions(b, a)) std::abort();
    if (const auto target = redirectTarget("https://updates.kalmor.audio/api/updates", a))
        if (!isHttpsAddress(*target)) std::abort();

    const auto reply = parseReply(input);
    if (!reply.has_value()) return 0;
    const auto latest = reply->latest.toStdString();
    if (latest.empty() || latest.size() > static_cast<std::size_t>(kMaxVersionBytes) ||
        acceptedVersionText(reply->latest) != reply->latest)
        std::abort();
    for (const auto& link : {reply->page, reply->download})
        if (link.isNotEmpty() && !isShowableLink(link.toStdString())) std::abort();
    if (compareVersions(latest, "1.0.5") != -compareVersions("1.0.5", latest)) std::abort();
    return 0;
}
