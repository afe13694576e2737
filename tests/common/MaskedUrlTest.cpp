#include "common/maskedurl.h"
#include <gtest/gtest.h>

namespace {

TEST(MaskedUrl, LacksUserAndPasswordAndNothingElse) {
    const struct {
        const char* url;
        const char* masked;
    } rows[] = {
        {"", ""},
        {"http://", "http://"},
        {"http://host/a.zemp", "http://host/a.zemp"},
        {"http://host:80/a@b?c=@d#@", "http://host:80/a@b?c=@d#@"},
        {"http://[::1]:80/a@b", "http://[::1]:80/a@b"},
        {"http://me:secret@host:80/a", "http://***@host:80/a"},
        {"HTTPS://me@host", "HTTPS://***@host"},
        {"https://me:se@cret@host/a@b", "https://***@host/a@b"},
        {"https:///me:secret@host/", "https:///***@host/"},
        {"me:secret@host/a", "***@host/a"},
        {"http://me:1se/c?r#et@host/a", "http://***@host/a"},
        {"http://@", "http://***@"},
        {"http://ho\nst/\x1b[2J\x7f", "http://ho?st/?[2J?"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(maskedUrl(row.url), row.masked) << row.url;
}

} // namespace
