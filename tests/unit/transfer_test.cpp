// The socket client's pure parts: proxy values, bypass lists, the URL
// split, Basic credentials, the form encoding and the exact request bytes.
#include "transfer/internet_url.h"
#include "transfer/progress.h"
#include "transfer/request.h"
#include "transfer/response.h"
#include "transfer/status.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

ProxyConfigRecord Proxy(const char *host = "", int socks = 0, const char *user = "")
{
    ProxyConfigRecord p{};
    std::strcpy(p.Host, host);
    p.Port = 80;
    p.Socks = socks;
    std::strcpy(p.UserName, user);
    return p;
}

TEST(ParseProxyServer, EntriesAndTheSingleProxyForm)
{
    ProxyConfigRecord p = Proxy();
    ASSERT_TRUE(ParseProxyServer("ftp=f1:21;http=proxyhost:8080;socks=s1:1080", &p));
    EXPECT_STREQ(p.Host, "proxyhost");
    EXPECT_EQ(p.Port, 8080);
    EXPECT_EQ(p.Socks, 0);

    p = Proxy();
    ASSERT_TRUE(ParseProxyServer("s1:1080", &p));
    EXPECT_STREQ(p.Host, "s1");
    EXPECT_EQ(p.Port, 1080);
    EXPECT_EQ(p.Socks, 0);

    p = Proxy();
    ASSERT_TRUE(ParseProxyServer("socks=s1:1080", &p));
    EXPECT_EQ(p.Socks, 1);
    EXPECT_EQ(p.Port, 1080);

    // "https=" is not "http="; "http://" before the host is skipped; no
    // port means 80; the port is cut to 16 bits.
    p = Proxy();
    ASSERT_TRUE(ParseProxyServer("https=a:1;HTTP=http://h", &p));
    EXPECT_STREQ(p.Host, "h");
    EXPECT_EQ(p.Port, 80);
    ASSERT_TRUE(ParseProxyServer("h:65617", &p));
    EXPECT_EQ(p.Port, 81);

    // A SOCKS entry never replaces a host already found.
    p = Proxy("known");
    ASSERT_TRUE(ParseProxyServer("socks=s1:1080", &p));
    EXPECT_STREQ(p.Host, "known");
    EXPECT_EQ(p.Socks, 0);
}

TEST(ParseProxyServer, RefusesWhatDoesNotFit)
{
    ProxyConfigRecord p = Proxy("before");
    std::string longHost(300, 'h');
    EXPECT_FALSE(ParseProxyServer(longHost.c_str(), &p));
    std::string longValue = "http=h:1;" + std::string(ProxyServerTextSize, 'x');
    EXPECT_FALSE(ParseProxyServer(longValue.c_str(), &p));
    EXPECT_STREQ(p.Host, "before");
}

TEST(BypassList, NormalisedThenMatchedAsSuffixes)
{
    char list[BypassListSize] = "*.alpha, beta:8080;<local>";
    NormaliseBypassList(list);
    EXPECT_STREQ(list, ";;alpha;;beta;;;;;;<local>");
    EXPECT_TRUE(MatchBypassList(list, "alpha"));
    EXPECT_TRUE(MatchBypassList(list, "srv.ALPHA"));
    EXPECT_FALSE(MatchBypassList(list, "xalpha"));
    EXPECT_TRUE(MatchBypassList(list, "beta"));
    EXPECT_FALSE(MatchBypassList(list, "local"));
    EXPECT_FALSE(MatchBypassList(";;;", "alpha"));
    char tabs[BypassListSize] = "a\tb\r\nc*d";
    NormaliseBypassList(tabs);
    EXPECT_STREQ(tabs, "a;b;;c*d");
}

TEST(SplitRequestUrl, PartsAsTheClientReadsThem)
{
    UrlParts u;
    ASSERT_EQ(SplitRequestUrl("http://U:P@host/dir/file", &u), UrlSplitDone);
    EXPECT_STREQ(u.UserName, "U");
    EXPECT_STREQ(u.Password, "P");
    EXPECT_STREQ(u.Host, "host");
    EXPECT_STREQ(u.Path, "dir/file");
    EXPECT_EQ(u.Port, 80);
    // An '@' inside the password is kept.
    ASSERT_EQ(SplitRequestUrl("HTTP://u:p@ss@h/x", &u), UrlSplitDone);
    EXPECT_STREQ(u.Password, "p@ss");
    EXPECT_STREQ(u.Host, "h");
    // A ':' ends a user name only before an '@'; after the host it begins
    // a port, and in the path it is the path's.
    ASSERT_EQ(SplitRequestUrl("http://host:8080/f", &u), UrlSplitDone);
    EXPECT_STREQ(u.UserName, "");
    EXPECT_STREQ(u.Host, "host");
    EXPECT_EQ(u.Port, 8080);
    ASSERT_EQ(SplitRequestUrl("http://host:8080/#a@b", &u), UrlSplitDone);
    EXPECT_STREQ(u.UserName, "");
    EXPECT_STREQ(u.Host, "host");
    ASSERT_EQ(SplitRequestUrl("http://u:p@h:65535/x", &u), UrlSplitDone);
    EXPECT_STREQ(u.UserName, "u");
    EXPECT_STREQ(u.Password, "p");
    EXPECT_STREQ(u.Host, "h");
    EXPECT_EQ(u.Port, 65535);
    ASSERT_EQ(SplitRequestUrl("http://h/a:b", &u), UrlSplitDone);
    EXPECT_STREQ(u.UserName, "");
    EXPECT_STREQ(u.Path, "a:b");
    EXPECT_EQ(u.Port, 80);
    // An IPv6 literal, which the client cannot reach, and ports that are
    // none.
    for (const char *refused : {"http://[::1]/", "http://[::1]:81/x", "http://h:/x", "http://h:0/x",
                                "http://h:65536/x", "http://h:8x/x", "http://h:99999999999/x"})
        EXPECT_EQ(SplitRequestUrl(refused, &u), UrlHostRefused) << refused;
    // The host is known only once a '/' follows it.
    ASSERT_EQ(SplitRequestUrl("http://host", &u), UrlSplitDone);
    EXPECT_STREQ(u.Host, "");
    EXPECT_STREQ(u.Path, "host");
    ASSERT_EQ(SplitRequestUrl("ftp://h/", &u), UrlSplitDone);
    EXPECT_STREQ(u.Host, "h");
    EXPECT_STREQ(u.Path, "");

    EXPECT_EQ(SplitRequestUrl("FTP://h/x", &u), UrlSchemeRefused);
    EXPECT_EQ(SplitRequestUrl("https://h/x", &u), UrlSchemeRefused);
    EXPECT_EQ(SplitRequestUrl("http:/", &u), UrlSchemeRefused);
    std::string longPath = "http://h/" + std::string(300, 'p');
    EXPECT_EQ(SplitRequestUrl(longPath.c_str(), &u), UrlPartTooLong);
    std::string longHost = "http://" + std::string(600, 'h') + "/x";
    EXPECT_EQ(SplitRequestUrl(longHost.c_str(), &u), UrlPartTooLong);
    // No line of the request can be ended, or a header added, from the URL:
    // anywhere in the user name, password, host or path.
    for (const char *injected : {"http://h/x\r\nHost: evil", "http://h/x\nX: 1", "http://u\r:p@h/x",
                                 "http://u:p\n@h/x", "http://h\r/x", "http://h/\x01", "http://h/\x7f"})
        EXPECT_EQ(SplitRequestUrl(injected, &u), UrlControlRefused) << injected;
    ASSERT_EQ(SplitRequestUrl("http://h/a%0D%0Ab~\x80", &u), UrlSplitDone);
    // The fragment is never sent, from its first '#' on, whatever it holds.
    ASSERT_EQ(SplitRequestUrl("http://U:P@host/dir/file#sha256=AB#c\r\n", &u), UrlSplitDone);
    EXPECT_STREQ(u.Host, "host");
    EXPECT_STREQ(u.Path, "dir/file");
    ASSERT_EQ(SplitRequestUrl("http://h#/x", &u), UrlSplitDone);
    EXPECT_STREQ(u.Host, "");
    EXPECT_STREQ(u.Path, "h");
}

TEST(EncodeBasicCredentials, Base64OfUserColonPassword)
{
    char out[EncodedCredentialSize];
    ASSERT_TRUE(EncodeBasicCredentials("Aladdin", "open sesame", out));
    EXPECT_STREQ(out, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    ASSERT_TRUE(EncodeBasicCredentials("u", "pw", out)); // "u:pw"
    EXPECT_STREQ(out, "dTpwdw==");
    ASSERT_TRUE(EncodeBasicCredentials("ab", "c", out)); // "ab:c"
    EXPECT_STREQ(out, "YWI6Yw==");
    ASSERT_TRUE(EncodeBasicCredentials("abc", "de", out)); // "abc:de"
    EXPECT_STREQ(out, "YWJjOmRl");
    std::string user(200, 'u'), password(60, 'p');
    EXPECT_FALSE(EncodeBasicCredentials(user.c_str(), password.c_str(), out));
    EXPECT_STREQ(out, "");
}

std::string Encoded(const char *form)
{
    char out[256] = "";
    unsigned length = 0;
    EXPECT_TRUE(FormEncode(form, out, sizeof out, &length));
    EXPECT_EQ(length, std::strlen(out));
    return out;
}

TEST(FormEncode, FieldsValuesAndLineBreaks)
{
    EXPECT_EQ(Encoded("a=1\r\nb=x y\r\nmore"), "a=1&b=x+y%0D%0Amore");
    // A second '=' on a line is data; a trailing CR LF adds nothing.
    EXPECT_EQ(Encoded("k=a=b\r\n"), "k=a%3Db");
    EXPECT_EQ(Encoded("a=1\r\nname = value"), "a=1&name+=+value");
    // A line that starts with a blank continues the value.
    EXPECT_EQ(Encoded("a=1\r\n more"), "a=1%0D%0A+more");
    EXPECT_EQ(Encoded("a=1\r\n  =x"), "a=1&++=x");
    EXPECT_EQ(Encoded("a=\xe4!\n"), "a=%E4%21%0A");
    EXPECT_EQ(Encoded("a=1\rb=2"), "a=1&b=2");

    char small[8] = "";
    unsigned length = 0;
    EXPECT_FALSE(FormEncode("abcdefghij", small, sizeof small, &length));
    EXPECT_EQ(length, 7u);
}

TEST(ComposeRequest, ExactBytes)
{
    UrlParts u;
    ASSERT_EQ(SplitRequestUrl("http://U:P@host/dir/file", &u), UrlSplitDone);
    char out[TransferBufferSize];
    ProxyConfigRecord direct = Proxy();
    ASSERT_GT(ComposeRequest(&u, &direct, 0, nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "GET /dir/file HTTP/1.0\r\nAuthorization: Basic VTpQ\r\n"
                      "Accept: */*\r\n\r\n");

    // Through an HTTP proxy the request names the host, and its port when
    // it is not 80, and carries the proxy's credentials; bypassed or
    // through SOCKS it does neither.
    ProxyConfigRecord http = Proxy("proxy", 0, "pu");
    std::strcpy(http.Password, "pp");
    UrlParts plain;
    ASSERT_EQ(SplitRequestUrl("http://h/f", &plain), UrlSplitDone);
    ASSERT_GT(ComposeRequest(&plain, &http, 0, nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "GET http://h/f HTTP/1.0\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
                      "Accept: */*\r\n\r\n");
    ASSERT_GT(ComposeRequest(&plain, &http, 1, nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "GET /f HTTP/1.0\r\nAccept: */*\r\n\r\n");
    ProxyConfigRecord socks = Proxy("s", 1, "pu");
    ASSERT_GT(ComposeRequest(&plain, &socks, 0, nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "GET /f HTTP/1.0\r\nAccept: */*\r\n\r\n");
    ProxyConfigRecord none = Proxy("", 0, "pu");
    ASSERT_GT(ComposeRequest(&plain, &none, 0, nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "GET /f HTTP/1.0\r\nAccept: */*\r\n\r\n");
    UrlParts ported;
    ASSERT_EQ(SplitRequestUrl("http://h:8080/f", &ported), UrlSplitDone);
    ASSERT_GT(ComposeRequest(&ported, &http, 0, nullptr, out, sizeof out), 0u);
    EXPECT_EQ(std::string(out).rfind("GET http://h:8080/f HTTP/1.0\r\n", 0), 0u);
    ASSERT_GT(ComposeRequest(&ported, &direct, 0, nullptr, out, sizeof out), 0u);
    EXPECT_EQ(std::string(out).rfind("GET /f HTTP/1.0\r\n", 0), 0u);
}

TEST(ComposeRequest, FormPostWithItsLength)
{
    UrlParts u;
    ASSERT_EQ(SplitRequestUrl("http://h/post", &u), UrlSplitDone);
    ProxyConfigRecord direct = Proxy();
    char out[TransferBufferSize];
    unsigned length = ComposeRequest(&u, &direct, 0, "a=1\r\nb=x y\r\nmore", out, sizeof out);
    EXPECT_STREQ(out, "POST /post HTTP/1.0\r\n"
                      "Content-type: application/x-www-form-urlencoded\r\n"
                      "Content-Length:    19\r\n\r\n"
                      "a=1&b=x+y%0D%0Amore");
    EXPECT_EQ(length, std::strlen(out));
    ComposeRequest(&u, &direct, 0, "", out, sizeof out);
    EXPECT_NE(std::string(out).find("Content-Length:     0\r\n"), std::string::npos);
    // A request that does not fit is refused, never sent cut.
    char small[64];
    EXPECT_EQ(ComposeRequest(&u, &direct, 0, "a=1", small, sizeof small), 0u);
    std::string big(TransferBufferSize, 'x');
    EXPECT_EQ(ComposeRequest(&u, &direct, 0, big.c_str(), out, sizeof out), 0u);
}

} // namespace

namespace {

TEST(AccountProgress, LagsThenTheShareCompletes)
{
    // The worked example: one block of 30,720 of 1,000,000 expected.
    ProgressAccount a{1000000, 1000000};
    int counter = 0;
    AccountProgress(&a, &counter, 30720);
    EXPECT_EQ(counter, 30700);
    EXPECT_EQ(a.RemainingExpected, 1000000 - 30720);
    EXPECT_EQ(a.RemainingShare, 1000000 - 30700);
    // More than remains counts only what remains; nothing once it is 0.
    ProgressAccount b{50, 10};
    counter = 0;
    AccountProgress(&b, &counter, 80);
    EXPECT_EQ(counter, 10);
    AccountProgress(&b, &counter, 80);
    EXPECT_EQ(counter, 10);
    // A share far beyond 32-bit products still gives the proportional part.
    ProgressAccount c{1000, 2000000000};
    counter = 0;
    AccountProgress(&c, &counter, 500);
    EXPECT_EQ(counter, 1000000000);
    // Every advance is the 64-bit product's quotient, times the step.
    unsigned seed = 1;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        int expected = int(seed >> 1) >> (seed % 31), share = int(seed * 7u >> 1) >> (seed % 29);
        int n = int(seed * 13u >> 1) >> (seed % 30);
        if (expected <= 0 || share <= 0 || n <= 0)
            continue;
        ProgressAccount d{expected, share};
        counter = 0;
        AccountProgress(&d, &counter, n);
        long long m = n < expected ? n : expected, step = m / 100 ? m / 100 : 1;
        ASSERT_EQ(counter, (m / step) * share / expected * step) << expected << " " << share << " " << n;
    }
}

ResponseStart Start(const std::string &block)
{
    ResponseStart r;
    ReadResponseStart(reinterpret_cast<const unsigned char *>(block.data()),
                      unsigned(block.size()), &r);
    return r;
}

TEST(ReadResponseStart, StatusAndHeaderEnd)
{
    std::string ok = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody";
    ResponseStart r = Start(ok);
    EXPECT_TRUE(r.Examined && r.Success);
    EXPECT_EQ(r.StatusCode, 9u);
    EXPECT_EQ(ok.substr(r.Body), "body");
    EXPECT_EQ(Start("HTTP/1.0 204 x\n\nB").Body, 16u);
    EXPECT_EQ(Start("HTTP/1.0 200 x\r\rB").Body, 16u);
    // Not a success: the answer is kept from the status code on.
    r = Start("HTTP/1.0 404 Not Found\r\n\r\nmissing");
    EXPECT_TRUE(r.Examined);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Body, 9u);
    // Where the header ends, whatever the status: the answer can be judged
    // before the server closes.
    EXPECT_EQ(r.HeaderEnd, 26u);
    EXPECT_EQ(Start(ok).HeaderEnd, ok.size() - 4);
    // A block that ends before the status code or the header's end.
    EXPECT_FALSE(Start("HTTP/1.0").Examined);
    EXPECT_FALSE(Start("HTTP/1.0   \t").Examined);
    EXPECT_FALSE(Start("").Examined);
    r = Start("HTTP/1.0 200 OK\r\nServer: x\r\n");
    EXPECT_TRUE(r.Examined);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.HeaderEnd, 0u);
    EXPECT_FALSE(Start("HTTP/1.0 200 OK\r\n\r").Success);
}

TEST(WriteServerText, BoundedWhateverTheServerSends)
{
    std::string answer = "HTTP/1.0 404 Not Found\r\n\r\n";
    ResponseStart r = Start(answer);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(answer.data());
    char report[512];
    WriteServerText(report, sizeof report, 1, bytes, unsigned(answer.size()), &r);
    EXPECT_STREQ(report, "ServerError=404 Not Found\r\n");
    WriteServerText(report, sizeof report, 0, bytes, unsigned(answer.size()), &r);
    EXPECT_STREQ(report, "\r\n\r\n404 Not Found");

    // A hostile status line of 10,000 characters: 250 at most, then CR LF.
    std::string hostile = "HTTP/1.0 500 " + std::string(10000, 'x');
    r = Start(hostile);
    bytes = reinterpret_cast<const unsigned char *>(hostile.data());
    unsigned n = WriteServerText(report, sizeof report, 1, bytes, unsigned(hostile.size()), &r);
    EXPECT_EQ(n, 252u);
    EXPECT_EQ(std::strlen(report), 252u);
    EXPECT_EQ(std::string(report).substr(250), "\r\n");
    // And never past the room the caller has.
    char tight[20];
    n = WriteServerText(tight, sizeof tight, 1, bytes, unsigned(hostile.size()), &r);
    EXPECT_LT(n, sizeof tight);
    EXPECT_EQ(std::string(tight).substr(n - 2), "\r\n");
}

TEST(ReadResponseStart, ContentLengthOfASuccess)
{
    ResponseStart r = Start("HTTP/1.0 200 OK\r\nServer: x\r\ncontent-LENGTH: \t 29260\r\n\r\n");
    EXPECT_TRUE(r.Success && r.LengthKnown);
    EXPECT_EQ(r.ContentLength, 29260u);
    EXPECT_EQ(Start("HTTP/1.0 200 OK\nContent-Length:0\n\n").ContentLength, 0u);
    EXPECT_TRUE(Start("HTTP/1.0 200 OK\nContent-Length:0\n\n").LengthKnown);
    // From 32 bits on: the largest length.
    r = Start("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n");
    EXPECT_EQ(r.ContentLength, ~0u);
    EXPECT_EQ(Start("HTTP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\n").ContentLength, ~0u);
    EXPECT_EQ(Start("HTTP/1.0 200 OK\r\nContent-Length: 4294967294\r\n\r\n").ContentLength,
              4294967294u);
    // No field, a field without digits, one in the body, or a name that
    // only ends like it: no length.
    EXPECT_FALSE(Start("HTTP/1.0 200 OK\r\n\r\nContent-Length: 5\r\n").LengthKnown);
    EXPECT_FALSE(Start("HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n").LengthKnown);
    EXPECT_FALSE(Start("HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n").LengthKnown);
    EXPECT_FALSE(Start("HTTP/1.0 404 No\r\nContent-Length: 5\r\n\r\n").LengthKnown);
}

TEST(ReadResponseStart, OnlyAPlainBodyIsASuccess)
{
    // A chunked body would be saved with its framing: the answer is
    // refused, with its status text.
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    ResponseStart r = Start(chunked);
    EXPECT_TRUE(r.Examined);
    EXPECT_FALSE(r.Success || r.LengthKnown);
    EXPECT_EQ(r.Body, 9u);
    char report[64];
    WriteServerText(report, sizeof report, 0, reinterpret_cast<const unsigned char *>(chunked.data()),
                    unsigned(chunked.size()), &r);
    EXPECT_STREQ(report, "\r\n\r\n200 OK");
    EXPECT_FALSE(Start("HTTP/1.1 200 OK\r\ntransfer-encoding:gzip, chunked\r\n\r\nx").Success);
    EXPECT_FALSE(Start("HTTP/1.1 200 OK\r\nTransfer-Encoding: identityx\r\n\r\nx").Success);
    EXPECT_FALSE(Start("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\nx").Success);
    // The plain coding, named or not.
    EXPECT_TRUE(Start("HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\n\r\nx").Success);
    EXPECT_TRUE(Start("HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\nx").Success);
}

TEST(CleanInternetUrl, CredentialsLeaveTheUrl)
{
    char url[InternetUrlSize], user[InternetUrlSize], password[InternetUrlSize];
    ASSERT_TRUE(CleanInternetUrl("http://U:P@host/dir/file", url, user, password));
    EXPECT_STREQ(url, "http://host/dir/file");
    EXPECT_STREQ(user, "U");
    EXPECT_STREQ(password, "P");
    // A user name alone reads as a password.
    ASSERT_TRUE(CleanInternetUrl("http://U@host/f", url, user, password));
    EXPECT_STREQ(url, "http://host/f");
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(password, "U");
    // A port stays; an IPv6 literal is refused, as on the socket path.
    ASSERT_TRUE(CleanInternetUrl("http://host:8080/f", url, user, password));
    EXPECT_STREQ(url, "http://host:8080/f");
    EXPECT_STREQ(user, "");
    // An '@' in the fragment makes no user name of the host.
    ASSERT_TRUE(CleanInternetUrl("http://host:8080#a@b", url, user, password));
    EXPECT_STREQ(url, "http://host:8080");
    EXPECT_STREQ(user, "");
    ASSERT_TRUE(CleanInternetUrl("http://U:P@host:81/f", url, user, password));
    EXPECT_STREQ(url, "http://host:81/f");
    EXPECT_STREQ(user, "U");
    EXPECT_STREQ(password, "P");
    EXPECT_FALSE(CleanInternetUrl("http://[::1]/f", url, user, password));
    EXPECT_FALSE(CleanInternetUrl("http://u:p@[::1]:80/f", url, user, password));
    ASSERT_TRUE(CleanInternetUrl("ftp://a:b@h/", url, user, password));
    EXPECT_STREQ(url, "ftp://h/");
    // The fragment is never sent, and holds no credentials.
    ASSERT_TRUE(CleanInternetUrl("http://U:P@host/f#sha256=AB#c:d@e", url, user, password));
    EXPECT_STREQ(url, "http://host/f");
    EXPECT_STREQ(user, "U");
    EXPECT_STREQ(password, "P");

    std::string longest = "http://h/" + std::string(246, 'x');
    EXPECT_TRUE(CleanInternetUrl(longest.c_str(), url, user, password));
    EXPECT_EQ(std::string(url), longest);
    EXPECT_FALSE(CleanInternetUrl((longest + "x").c_str(), url, user, password));
}

TEST(ComposeInternetHeaders, AuthorizationOnlyWithBoth)
{
    char headers[InternetHeaderSize];
    ASSERT_TRUE(ComposeInternetHeaders("Aladdin", "open sesame", headers));
    EXPECT_STREQ(headers, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nAccept: */*\r\n");
    ASSERT_TRUE(ComposeInternetHeaders("", "p", headers));
    EXPECT_STREQ(headers, "Accept: */*\r\n");
    // Credentials longer than Basic's buffer are refused, not cut.
    std::string user(200, 'u'), password(60, 'p');
    EXPECT_FALSE(ComposeInternetHeaders(user.c_str(), password.c_str(), headers));
}

TEST(StatusReport, EntriesStopAtTheCallersBuffer)
{
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    ReportCursor cursor = {buffer, buffer + 15};
    ReportValue(&cursor, "ProxyServer", "a-very-long-host-name");
    EXPECT_STREQ(buffer, "ProxyServer=a-v");
    EXPECT_EQ(cursor.At, buffer + 15);
    EXPECT_EQ(buffer[16], '#');

    cursor = {buffer, buffer + 36};
    ReportNumber(&cursor, "WinSockError", unsigned(-10061), 1);
    ReportNumber(&cursor, "Port", 65535, 0);
    EXPECT_STREQ(buffer, "WinSockError=-10061\r\nPort=65535\r\n");
    ReportNumber(&cursor, "Error", 4294967295u, 0);
    EXPECT_STREQ(buffer, "WinSockError=-10061\r\nPort=65535\r\nErr");
    EXPECT_EQ(buffer[37], '#');

    // A cursor without a report writes nothing.
    ReportCursor none = {nullptr, nullptr};
    ReportText(&none, "x");
    ReportNumber(&none, "x", 1, 0);
}

} // namespace
