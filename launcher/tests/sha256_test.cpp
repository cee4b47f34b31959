/*
 * Checks the SHA-256 code against known digests in three ways: a message given in one update, the
 * same message fed one byte at a time, and a file read from disk. One table drives the first two,
 * and its empty entry serves the file test too. A hash goes through init, updates and hex in that
 * order, and a context is used again only after a new init.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

struct Vector {
    std::string message;
    const char *digest;
};

// Published test vectors, plus the lengths where the padding spills into a second block.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWholeAndByteByByte)
{
    // 55 bytes plus the 0x80 marker and the 8-byte length fill one block exactly (55 + 1 + 8 =
    // 64); 56 bytes push the length into a second.
    for (const Vector &v : vectors) {
        SCOPED_TRACE("length " + std::to_string(v.message.size()));
        Sha256Context c;
        char hex[65];
        sha256_init(&c);
        sha256_update(&c, v.message.data(), v.message.size());
        sha256_hex(&c, hex);
        EXPECT_STREQ(hex, v.digest);

        sha256_init(&c);
        for (char ch : v.message)
            sha256_update(&c, &ch, 1);
        // An update of no bytes must leave the digest unchanged.
        sha256_update(&c, "", 0);
        sha256_hex(&c, hex);
        EXPECT_STREQ(hex, v.digest);
    }
}

TEST(Sha256, Files)
{
    TempDir dir;
    char hex[65];
    EXPECT_EQ(sha256_file(dir.at("missing").c_str(), hex), -1);

    write_text(dir.at("empty"), "");
    ASSERT_EQ(sha256_file(dir.at("empty").c_str(), hex), 0);
    EXPECT_STREQ(hex, vectors[0].digest);

    // More than one 1 MiB read.
    write_text(dir.at("big"), std::string(1000000, 'a') + std::string(1000000, 'a'));
    ASSERT_EQ(sha256_file(dir.at("big").c_str(), hex), 0);
    Sha256Context c;
    char expect[65];
    sha256_init(&c);
    std::string half(1000000, 'a');
    // These updates split the input at 1,000,000 bytes, a 1 MiB read at 1,048,576: the digest must
    // not depend on the cut.
    sha256_update(&c, half.data(), half.size());
    sha256_update(&c, half.data(), half.size());
    sha256_hex(&c, expect);
    EXPECT_STREQ(hex, expect);
}

}  // namespace
