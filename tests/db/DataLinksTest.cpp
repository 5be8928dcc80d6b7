/*
 * Checks the connection-string field helpers, the reading of values from UDL-style INI files, and
 * the Blowfish-based StoredLoginCipher. ReadIniValue is run on the same text stored as UTF-16 in
 * both byte orders and as 8-bit. A plain Blowfish built here from blowfish::initialP and initialS
 * checks those tables against known vectors. That lets the cipher tests concentrate on the
 * cipher's own rules: the XOR relation of enciphered blocks, round trips at every length, and the
 * inputs it refuses.
 */
#include "common/Messages.h"
#include "common/Settings.h"
#include "db/BlowfishTables.h"
#include "db/StoredLoginCipher.h"
#include "db/DataLinks.h"
#include "db/DbTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstring>

using namespace b2d;
using b2d::test::testKey;
using b2d::test::utf16;

// GetConnectionStringField returns the text between the key and the next separator. It returns an
// empty string for a missing key, for a key whose case differs and for a present but empty value,
// so callers cannot tell these apart.
TEST(ConnectionStringFields, GetAndSet)
{
    EXPECT_EQ(GetConnectionStringField("Provider=P;Data Source=S", "Data Source=", ";"), "S");
    EXPECT_EQ(GetConnectionStringField("Provider=P;Data Source=S", "User ID=", ";"), "");
    EXPECT_EQ(GetConnectionStringField("Provider=P;User Id=u", "User ID=", ";"), ""); // keys are case-sensitive
    EXPECT_EQ(GetConnectionStringField("Provider=P;Password=;X=1", "Password=", ";"), "");

    struct Case {
        QString text, key, value, expected;
    };
    // SetConnectionStringField replaces a present value in place. A missing key is appended with a
    // leading separator only when the value is non-empty. An empty value keeps a present key as
    // "B=". Pieces without '=' such as "X" survive.
    const Case cases[] = {
        {"A=1;B=2", "A=", "9", "A=9;B=2"},
        {"A=1;B=2", "C=", "3", "A=1;B=2;C=3"},
        {"A=1;B=2", "C=", "", "A=1;B=2"},
        {"A=1;B=2", "B=", "", "A=1;B="},
        {"X;A=1", "A=", "22", "X;A=22"},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        SetConnectionStringField(text, c.key, ";", c.value);
        EXPECT_EQ(text, c.expected) << c.text << " " << c.key;
    }
}

namespace {

// The comment line starting with ';' sits inside the section and must not be taken as a key. The
// value holds further '=' signs, which must come back whole.
const QString udlText = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                        "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=Tandvård;Data Source=srv\r\n";

} // namespace

// Section and key match regardless of case. An unknown section, key or file gives an empty string
// rather than an error. The 8-bit file is written as Latin-1, so "Tandvård" must decode the same
// as in UTF-16.
TEST(ReadIniValue, ReadsUtf16EitherOrderAnd8BitFiles)
{
    QTemporaryDir dir;
    const QString expected = "SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=Tandvård;Data Source=srv";
    const std::pair<const char*, QByteArray> files[] = {
        {"le.udl", utf16(udlText, true)},
        {"be.udl", utf16(udlText, false)},
        {"ansi.udl", udlText.toLatin1()},
    };
    for (const auto& [name, bytes] : files) {
        test::writeAll(dir.filePath(name), bytes);
        EXPECT_EQ(ReadIniValue(dir.filePath(name), "oledb", "Provider"), expected) << name;
        EXPECT_EQ(ReadIniValue(dir.filePath(name), "OLEDB", "provider"), expected) << name;
        EXPECT_EQ(ReadIniValue(dir.filePath(name), "other", "Provider"), "") << name;
        EXPECT_EQ(ReadIniValue(dir.filePath(name), "oledb", "Missing"), "") << name;
    }
    EXPECT_EQ(ReadIniValue(dir.filePath("none.udl"), "oledb", "Provider"), "");

    // A 300-character value comes back as its first 255 characters.
    test::writeAll(dir.filePath("long.udl"), utf16("[oledb]\r\nProvider=" + QString(300, 'x') + "\r\n", true));
    EXPECT_EQ(ReadIniValue(dir.filePath("long.udl"), "oledb", "Provider"), QString(255, 'x'));
}

namespace {

// Plain Blowfish (with the usual key schedule) to check the tables against the published vectors.
struct PlainBlowfish {
    // Eighteen subkeys: sixteen are used once per round, and the last two whiten the halves after
    // the rounds.
    uint32_t p[18];
    uint32_t s[4][256];
    uint32_t f(uint32_t x) const
    {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 255]) ^ s[2][(x >> 8) & 255]) + s[3][x & 255];
    }
    void encipher(uint32_t& l, uint32_t& r) const
    {
        for (int i = 0; i < 16; ++i) {
            l ^= p[i];
            r ^= f(l);
            std::swap(l, r);
        }
        // Undoes the sixteenth round's swap before the final whitening.
        std::swap(l, r);
        r ^= p[16];
        l ^= p[17];
    }
    // The key's bytes are XORed into P cyclically through k % key.size(), so the key must not be
    // empty. An 8-byte key is used nine times over the 72 bytes of P.
    explicit PlainBlowfish(const std::vector<uint8_t>& key)
    {
        std::memcpy(p, blowfish::initialP, sizeof p);
        std::memcpy(s, blowfish::initialS, sizeof s);
        size_t k = 0;
        for (uint32_t& w : p) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | key[k++ % key.size()];
            w ^= v;
        }
        // Each encipherment starts from the previous output, beginning at the all-zero block. In
        // total 9 encipherments refill P and 512 refill the four S-boxes, and every result depends
        // on all earlier ones.
        uint32_t l = 0, r = 0;
        for (int i = 0; i < 18; i += 2) {
            encipher(l, r);
            p[i] = l;
            p[i + 1] = r;
        }
        for (auto& box : s)
            for (int i = 0; i < 256; i += 2) {
                encipher(l, r);
                box[i] = l;
                box[i + 1] = r;
            }
    }
};

} // namespace

// Runs standard Blowfish on the tables StoredLoginCipher uses. Any wrong entry in
// blowfish::initialP or initialS would change these ciphertexts.
TEST(StoredLoginCipher, TablesAreThePublishedOnes)
{
    // Eric Young's test vectors for Blowfish.
    struct Vector {
        std::vector<uint8_t> key;
        uint32_t l, r, cl, cr;
    };
    const Vector vectors[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0x4EF99745, 0x6198DD78},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 0x11111111, 0x11111111, 0x61F9C380, 0x2281B096},
    };
    for (const Vector& v : vectors) {
        PlainBlowfish bf(v.key);
        uint32_t l = v.l, r = v.r;
        bf.encipher(l, r);
        EXPECT_EQ(l, v.cl);
        EXPECT_EQ(r, v.cr);
    }
}

TEST(StoredLoginCipher, EachHalfIsCombinedWithAKeyConstant)
{
    // The round function always reads the block as it was on entry, so enciphering is linear
    // under exclusive or: E(a) ^ E(b) == a ^ b.
    const StoredLoginCipher cipher(testKey());
    // From E(a) ^ E(b) == a ^ b it follows that E(x) == x ^ c for one constant block c fixed by
    // the key. The memcmp check shows c is not all zero, and deciphering must remove it.
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {200, 100, 50, 25, 12, 6, 3, 1};
    uint8_t ea[8], eb[8];
    std::memcpy(ea, a, 8);
    std::memcpy(eb, b, 8);
    cipher.encipherBlock(ea);
    cipher.encipherBlock(eb);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ea[i] ^ eb[i], a[i] ^ b[i]);
    EXPECT_NE(std::memcmp(ea, a, 8), 0);
    cipher.decipherBlock(ea);
    EXPECT_EQ(std::memcmp(ea, a, 8), 0);
}

TEST(StoredLoginCipher, RoundTripsEveryLengthAndRefusesWhatItDidNotMake)
{
    const StoredLoginCipher cipher(testKey());
    // Lengths 0 through 17 cover the empty string, a partial block and more than two blocks. Every
    // stored form is Base64 of whole 8-byte blocks, so its length is a multiple of 4.
    for (int n = 0; n <= 17; ++n) {
        const QString plain = QString("sysadmåäö1234567890").left(n);
        const QString stored = cipher.encipher(plain);
        EXPECT_EQ(stored.size() % 4, 0);
        EXPECT_EQ(cipher.decipher(stored), plain) << n;
    }
    // The installation key differs from the test key, so the same plain text must encipher
    // differently.
    const StoredLoginCipher other(StoredLoginCipher::installationKey());
    EXPECT_NE(other.encipher("sa"), cipher.encipher("sa"));

    struct Case {
        QString stored;
        const char* error;
    };
    const Case cases[] = {
        {"", "Invalid file format"},
        {"QUJD", "Invalid file format"},       // 3 bytes: no whole block
        {"QUJD*ERG", "Invalid Base64 Character"}, // below '+'
        {"QUJD{ERG", "Invalid Base64 Character"}, // above 'z'
    };
    for (const Case& c : cases) {
        try {
            cipher.decipher(c.stored);
            ADD_FAILURE() << "no error for " << c.stored;
        } catch (const CipherError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.stored;
        }
    }
    // A block whose count byte says more than a block holds was not made by this cipher.
    uint8_t block[8] = {'a', 'b', 'c', 0, 0, 0, 0, 200};
    // Enciphering makes the block a whole, well-formed block in valid Base64, so only the count
    // check can reject it.
    cipher.encipherBlock(block);
    const QString bad = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(block), 8).toBase64());
    EXPECT_THROW(cipher.decipher(bad), CipherError);
}
