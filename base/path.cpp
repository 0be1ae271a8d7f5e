/*
 * Rewrites paths purely as text, without asking the file system. cleanPath does the main work: it
 * sets a Windows volume aside, rebuilds the rest element by element and puts the volume back in
 * front. joinPath and parentPath assemble or cut a string and pass it to cleanPath for its final
 * form.
 */
#include "base/path.h"

namespace ulmor {

namespace {

bool isSeparator(char c, PathStyle style) noexcept { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

char separatorOf(PathStyle style) noexcept { return style == PathStyle::Windows ? '\\' : '/'; }

std::string toNativeSeparators(std::string text, PathStyle style) {
    if (style == PathStyle::Windows) {
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
    }
    return text;
}

}  // namespace

std::size_t windowsVolumeLength(std::string_view path) noexcept {
    if (path.size() >= 2 && path[1] == ':') {
        const char c = path[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    }
    // \\server\share: two separators, a server name, a separator, a share.
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    // A dot after the two separators is refused, so "\\.\x" has no volume.
    if (path.size() >= 5 && sep(path[0]) && sep(path[1]) && !sep(path[2]) && path[2] != '.') {
        std::size_t n = 3;
        while (n < path.size() && !sep(path[n])) ++n;
        // The share needs at least one character: "\\srv\" yields 0 and is cleaned as a plain
        // rooted path.
        if (n + 1 < path.size() && !sep(path[n + 1])) {
            ++n;
            while (n < path.size() && !sep(path[n])) ++n;
            return n;
        }
    }
    return 0;
}

std::string cleanPath(std::string_view path, PathStyle style) {
    const std::size_t volumeLength = style == PathStyle::Windows ? windowsVolumeLength(path) : 0;
    const std::string volume(path.substr(0, volumeLength));
    path.remove_prefix(volumeLength);
    if (path.empty()) {
        // A bare "\\srv\share" is complete as it stands, while "C:" means the current directory of
        // that drive and becomes "C:.".
        if (volume.size() > 1 && volume[1] != ':') return toNativeSeparators(volume, style);
        return volume + ".";
    }
    const char sep = separatorOf(style);
    const bool rooted = isSeparator(path[0], style);
    const std::size_t n = path.size();
    std::string out;
    out.reserve(n);
    std::size_t r = 0;
    std::size_t dotdot = 0;  // out[:dotdot] cannot be backtracked by ".."
    if (rooted) {
        out += sep;
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        // Empty and "." segments add nothing: skip one character of them.
        if (isSeparator(path[r], style) || (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1], style)))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2], style))) {
            r += 2;
            // For "a/b/../c", out shrinks from "a/b" to "a" and then receives "/c".
            if (out.size() > dotdot) {
                out.pop_back();
                while (out.size() > dotdot && !isSeparator(out.back(), style)) out.pop_back();
                // Drop the separator that led to the removed element.
                if (out.size() > dotdot) out.pop_back();
            } else if (!rooted) {
                // A relative path keeps a ".." that has nothing to remove, and dotdot moves past
                // it so that a later ".." cannot remove it. A rooted path drops it, so "/.." is
                // "/".
                if (!out.empty()) out += sep;
                out += "..";
                dotdot = out.size();
            }
        } else {
            // While a rooted out has size 1 it is just the root separator, and a second one would
            // double it.
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
            while (r < n && !isSeparator(path[r], style)) out += path[r++];
        }
    }
    if (out.empty()) out.push_back('.');
    return toNativeSeparators(volume + out, style);
}

std::string joinPath(std::initializer_list<std::string_view> elements, PathStyle style) {
    std::string joined;
    bool any = false;
    for (std::string_view e : elements) {
        // Skipped before a separator is added, so {"", "a"} stays relative instead of becoming
        // "/a".
        if (e.empty()) continue;
        if (any) joined += separatorOf(style);
        joined += e;
        any = true;
    }
    if (!any) return "";
    return cleanPath(joined, style);
}

std::string parentPath(std::string_view path, PathStyle style) {
    const std::size_t volumeLength = style == PathStyle::Windows ? windowsVolumeLength(path) : 0;
    std::size_t i = path.size();
    while (i > volumeLength && !isSeparator(path[i - 1], style)) --i;
    // The cut keeps the separator before the last element, so "/Ulmor" leaves "/" and not an empty
    // text, which would clean to ".".
    return cleanPath(path.substr(0, i), style);
}

}  // namespace ulmor
