#include "platform/http_proxy.h"

#include <gtest/gtest.h>

namespace ulmor::platform::http {
namespace {

TEST(HttpProxy, NoProxyListsHostsDomainsAndAddresses) {
    struct Row {
        const char* host;
        const char* noProxy;
        bool bypassed;
    };
    const Row rows[] = {
        {"cdn.example", "*", true},
        {"cdn.example", "other.example, *", true},
        {"cdn.example", "cdn.example", true},
        {"CDN.Example", "cdn.EXAMPLE", true},
        {"cdn.example.", "cdn.example", true},
        {"eu.cdn.example", "cdn.example", true},
        {"eu.cdn.example", ".cdn.example", true},
        {"cdn.example", ".cdn.example", true},
        {"badcdn.example", "cdn.example", false},
        {"cdn.example", "eu.cdn.example", false},
        {"cdn.example", "", false},
        {"cdn.example", " , ,", false},
        {"cdn.example", "a.example,\tcdn.example ", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"10.1.2.3", "10.0.0.0/16", false},
        {"10.1.2.3", "0.0.0.0/0", true},
        {"127.0.0.1", "0.1", false},
        {"[::1]", "::1", true},
        {"[::1]", "[::1]", true},
        {"[0:0:0:0:0:0:0:1]", "::1", true},
        {"[fe80::1:2]", "fe80::/16", true},
        {"[fe80::1:2]", "fe81::/16", false},
        {"[::1]", "127.0.0.1", false},
        {"[::ffff:127.0.0.1]", "::ffff:7f00:1", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bypassesProxy(row.host, row.noProxy), row.bypassed) << row.host << " in " << row.noProxy;
    }
}

TEST(HttpProxy, EnvironmentChoosesProxyDirectOrSystem) {
    using Kind = ProxyChoice::Kind;
    const char* url = "https://cdn.example:8443/cdn/stable.json";
    EXPECT_EQ(chooseProxy(url, std::nullopt, std::nullopt).kind, Kind::System);
    EXPECT_EQ(chooseProxy(url, "", "").kind, Kind::System);
    const ProxyChoice named = chooseProxy(url, "http://proxy:3128", "other.example");
    EXPECT_EQ(named.kind, Kind::Proxy);
    EXPECT_EQ(named.proxy, "http://proxy:3128");
    EXPECT_EQ(chooseProxy(url, "http://proxy:3128", "cdn.example").kind, Kind::Direct);
    // A bypass list alone still sends the hosts it names around the system's proxy.
    EXPECT_EQ(chooseProxy(url, std::nullopt, "cdn.example").kind, Kind::Direct);
    EXPECT_EQ(chooseProxy(url, std::nullopt, "other.example").kind, Kind::System);
    EXPECT_EQ(chooseProxy("https://user@[::1]:8443/x", "http://p:1", "::1").kind, Kind::Direct);
}

TEST(HttpProxy, HttpProxyAddresses) {
    struct Row {
        const char* value;
        const char* address;  // nullptr: refused
    };
    const Row rows[] = {
        {"http://127.0.0.1:3128", "127.0.0.1:3128"},
        {"HTTP://proxy.example:8080/", "proxy.example:8080"},
        {"proxy.example:8080", "proxy.example:8080"},
        {"proxy.example", "proxy.example:1080"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"http://[::1]", "[::1]:1080"},
        {"socks5://proxy.example:1080", nullptr},
        {"https://proxy.example", nullptr},
        {"http://user:secret@proxy.example:3128", nullptr},
        {"http://proxy.example:0", nullptr},
        {"http://proxy.example:99999", nullptr},
        {"http://:3128", nullptr},
        {"http://proxy.example/path", nullptr},
        {" http://proxy.example:3128\t", "proxy.example:3128"},
        {"http:// proxy.example", nullptr},
        {"proxy example:3128", nullptr},
    };
    for (const Row& row : rows) {
        auto address = httpProxyAddress(row.value);
        if (row.address == nullptr) {
            EXPECT_FALSE(address) << row.value;
        } else {
            ASSERT_TRUE(address) << row.value << ": " << address.error().text();
            EXPECT_EQ(*address, row.address);
        }
    }
}

}  // namespace
}  // namespace ulmor::platform::http
