/*
 * Checks addresses by splitting each one once into scheme, host and rest, and every public test
 * here is built on that split. The split refuses text that is empty, longer than kMaxAddressBytes,
 * not printable ASCII, not http or https, or that carries a user name, fragment, backslash, empty
 * host or bad port. A service address then needs https or a literal loopback host. redirectTarget
 * resolves a path-only location against the current origin and applies the same test again, also
 * refusing a step from https down to http.
 */
#include "updates/ServiceAddress.h"

#include <algorithm>

namespace kalmor::updates {

namespace {

struct Parts {
    bool https = false;
    std::string_view host;  // without the port; IPv6 literals keep their brackets
    std::string_view rest;  // path, query and fragment
};

bool isPrintableAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) noexcept {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool isDigits(std::string_view s) noexcept {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Parts> split(std::string_view address) {
    if (address.empty() || address.size() > kMaxAddressBytes || !isPrintableAscii(address)) return std::nullopt;
    Parts p;
    if (startsWithIgnoringCase(address, "https://")) {
        p.https = true;
        address.remove_prefix(8);
    } else if (startsWithIgnoringCase(address, "http://")) {
        address.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The authority ends at the first '/', '?' or '#'. When none is found, rest stays empty and
    // the whole remainder is the authority.
    const auto end = address.find_first_of("/?#");
    const auto authority = address.substr(0, end);
    p.rest = end == std::string_view::npos ? std::string_view() : address.substr(end);
    if (authority.find('@') != std::string_view::npos || p.rest.find('#') != std::string_view::npos ||
        p.rest.find('\\') != std::string_view::npos)
        return std::nullopt;

    std::string_view port;
    bool hasPort = false;
    // A bracketed IPv6 host runs up to ']', and anything after it must be ":port". For example,
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        p.host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // The first colon splits host from port, so "a:b:c" leaves port "b:c", which isDigits
        // refuses. A trailing "host:" leaves an empty port, refused the same way.
        const auto colon = authority.find(':');
        p.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            port = authority.substr(colon + 1);
        }
    }
    if (p.host.empty() || p.host == "[]") return std::nullopt;
    // The port must be digits only, at most five of them.
    if (hasPort && (!isDigits(port) || port.size() > 5)) return std::nullopt;
    return p;
}

// Only literal loopback addresses: a name could be pointed anywhere.
bool isLoopbackHost(std::string_view host) noexcept {
    if (host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    int fields = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto field = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isDigits(field) || field.size() > 3 || std::stoi(std::string(field)) > 255) return false;
        ++fields;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return fields == 4;
}

}  // namespace

bool isAcceptedServiceAddress(std::string_view address) {
    const auto p = split(address);
    return p.has_value() && (p->https || isLoopbackHost(p->host));
}

bool isHttpsAddress(std::string_view address) {
    const auto p = split(address);
    return p.has_value() && p->https;
}

std::optional<std::string> redirectTarget(std::string_view current, std::string_view location) {
    const auto from = split(current);
    if (!from.has_value() || location.empty()) return std::nullopt;
    std::string target;
    if (location.front() == '/' && (location.size() < 2 || location[1] != '/')) {
        const auto origin = current.substr(0, current.size() - from->rest.size());
        target = std::string(origin) + std::string(location);
    } else {
        target = std::string(location);
    }
    // From https only https may follow, so a redirect to http on loopback is refused. An http
    // loopback start may still move to https.
    if (!isAcceptedServiceAddress(target) || (from->https && !isHttpsAddress(target))) return std::nullopt;
    return target;
}

bool isShowableLink(std::string_view link) {
    const auto p = split(link);
    return p.has_value() && p->https;
}

}  // namespace kalmor::updates
