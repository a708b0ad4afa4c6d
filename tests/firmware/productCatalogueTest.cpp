// Level: unit of the product catalogue reader, on real files.
#include <gtest/gtest.h>

#include <string>

#include "firmware/productCatalogue.h"
#include "tests/firmware/firmwareFixtures.h"

namespace dorvane::firmware {
namespace {

using test::ScratchDirectory;

// One catalogue object with CR LF line breaks and its three keys in the order the reader needs.
// size goes in unquoted, since a quoted number reads as 0.
std::string entry(const std::string& embedded, const std::string& size, const std::string& displayed) {
    return "  {\r\n    \"embedded product name\": \"" + embedded + "\",\r\n    \"transfer buffer size\": " + size +
           ",\r\n    \"displayed product name\": \"" + displayed + "\"\r\n  }";
}

// message starts as "untouched" so a test can tell whether a read set it; a successful read leaves
// it empty. read writes the catalogue under its fixed file name and reads the directory, not the
// file.
struct Catalogue {
    ScratchDirectory dir;
    ProductCatalogue catalogue;
    std::string message = "untouched";
    bool read(const std::string& text) {
        dir.write(kCatalogueFileName, text);
        return catalogue.readCatalogue(dir.path().string(), message);
    }
};

TEST(ProductCatalogue, MissingAndEmptyFiles) {
    ScratchDirectory dir;
    ProductCatalogue catalogue;
    std::string message;
    // No catalogue file in the directory at all gives the not-present message, unlike the empty
    // file below.
    EXPECT_FALSE(catalogue.readCatalogue(dir.path().string(), message));
    EXPECT_EQ(message, "The file \"LoRaHostEmbeddedProducts.json\" is not present !\r\nDorvane will be shut down !!");

    Catalogue empty;
    EXPECT_FALSE(empty.read(""));
    // A file that exists but is empty counts as corrupted, not as an empty catalogue.
    EXPECT_EQ(empty.message, "The file \"LoRaHostEmbeddedProducts.json\" is corrupted !!");
}

TEST(ProductCatalogue, ReadsEntriesInFileOrder) {
    Catalogue c;
    // Three entries with PROD twice, to show which of the two a lookup returns.
    ASSERT_TRUE(c.read("[\r\n" + entry("PROD", "16", "Product One") + ",\r\n" + entry("OTHER", "300", "Other") +
                       ",\r\n" + entry("PROD", "32", "Second Prod") + "\r\n]\r\n"));
    EXPECT_EQ(c.message, "");
    ASSERT_EQ(c.catalogue.entries().size(), 3u);
    const TEmbeddedProductObject* prod = c.catalogue.findProduct("PROD");
    ASSERT_NE(prod, nullptr);
    // findProduct returns the first entry in file order with that name, here the one of size 16,
    // not 32.
    EXPECT_EQ(prod->transferBufferSize, 16) << "the first of two equal names";
    EXPECT_EQ(prod->displayedProductName, "Product One");
    ASSERT_NE(c.catalogue.findProduct("OTHER"), nullptr);
    EXPECT_EQ(c.catalogue.findProduct("OTHER")->transferBufferSize, 300);
    // Names must match whole and in the same case; "prod", "PRO" and "" find nothing.
    EXPECT_EQ(c.catalogue.findProduct("prod"), nullptr) << "case counts";
    EXPECT_EQ(c.catalogue.findProduct("PRO"), nullptr);
    EXPECT_EQ(c.catalogue.findProduct(""), nullptr);
}

// An entry comes only from the three key lines in a row and in order. Brackets and braces are not
// needed, and CR, LF or CR LF line breaks all work. An entry cut short by the end of the file is
// dropped while the read still succeeds.
TEST(ProductCatalogue, OnlyThreeConsecutiveKeyLinesInOrderMakeAnEntry) {
    const struct {
        const char* what;
        std::string text;
        std::size_t entries;
    } cases[] = {
        {"brackets and braces only", "[\n{\n}\n]\n", 0},
        {"keys out of order",
         "\"transfer buffer size\": 1,\n\"embedded product name\": \"A\",\n\"displayed product name\": \"B\"\n", 0},
        {"a line between the keys",
         "\"embedded product name\": \"A\",\n\"x\": 1,\n\"transfer buffer size\": 1,\n\"displayed product name\": "
         "\"B\"\n",
         0},
        {"LF line breaks",
         "\"embedded product name\": \"A\",\n\"transfer buffer size\": 1,\n\"displayed product name\": \"B\"", 1},
        {"CR line breaks",
         "\"embedded product name\": \"A\",\r\"transfer buffer size\": 1,\r\"displayed product name\": \"B\"", 1},
        {"file ends after the first key", "[\n" + entry("A", "1", "B") + ",\n\"embedded product name\": \"C\"", 1},
        {"file ends after the second key",
         "[\n" + entry("A", "1", "B") + ",\n\"embedded product name\": \"C\",\n\"transfer buffer size\": 2", 1},
    };
    for (const auto& c : cases) {
        Catalogue cat;
        // Every case reads successfully; only the number of entries differs.
        EXPECT_TRUE(cat.read(c.text)) << c.what;
        EXPECT_EQ(cat.catalogue.entries().size(), c.entries) << c.what;
    }
}

TEST(ProductCatalogue, ValueAndNumberPatterns) {
    Catalogue c;
    // Traced in threes. TIGHT, a quoted 64 read as 0 and "Open end" make entry 0. The colonless
    // line gives an empty name, 70000 keeps its low 16 bits (70000 - 65536 = 4464), and the
    // unquoted value is empty: entry 1. An empty name, 12 after spaces and a tab, and a value cut
    // at its first inner quote make entry 2.
    ASSERT_TRUE(c.read("\"embedded product name\":\"TIGHT\",\n"   // quote right after the colon
                       "\"transfer buffer size\": \"64\",\n"       // quoted number: stays 0
                       "\"displayed product name\": \"Open end\n"  // no closing quote: to the end of the line
                       "\"embedded product name\" no colon here\n"
                       "\"transfer buffer size\":70000\n"          // low 16 bits
                       "\"displayed product name\": no quote\n"
                       "\"embedded product name\": \"\",\n"        // empty value: no value
                       "\"transfer buffer size\":   \t 12,\n"
                       "\"displayed product name\": \"a \\\"b\\\" c\"\n"));  // escapes not interpreted
    const auto& e = c.catalogue.entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].embeddedProductName, "TIGHT");
    EXPECT_EQ(e[0].transferBufferSize, 0);
    EXPECT_EQ(e[0].displayedProductName, "Open end");
    EXPECT_EQ(e[1].embeddedProductName, "");
    EXPECT_EQ(e[1].transferBufferSize, 70000 & 0xFFFF);
    EXPECT_EQ(e[1].displayedProductName, "");
    EXPECT_EQ(e[2].embeddedProductName, "");
    EXPECT_EQ(e[2].transferBufferSize, 12);
    // The value ends at the first quote after the opening one, leaving "a \" with its backslash.
    EXPECT_EQ(e[2].displayedProductName, "a \\");
}

TEST(ProductCatalogue, LongValuesAreCutAndEntriesPastTheLimitIgnored) {
    Catalogue c;
    // The first entry's values are over-long (250 and 192 characters); 299 more entries follow, P1
    // to P299, 300 in all.
    std::string text = "[\n" + entry(std::string(250, 'N'), "8", std::string(192, 'D'));
    for (int i = 1; i < 300; ++i) text += ",\n" + entry("P" + std::to_string(i), std::to_string(i), "x");
    text += "\n]\n";
    ASSERT_TRUE(c.read(text));
    // Only the first 255 entries are kept, and the read still succeeds.
    ASSERT_EQ(c.catalogue.entries().size(), 255u);
    // Values are cut to 191 characters.
    EXPECT_EQ(c.catalogue.entries()[0].embeddedProductName, std::string(191, 'N'));
    EXPECT_EQ(c.catalogue.entries()[0].displayedProductName, std::string(191, 'D'));
    EXPECT_NE(c.catalogue.findProduct("P254"), nullptr);
    // P254 is the 255th entry and is kept; P255 is the 256th and is ignored.
    EXPECT_EQ(c.catalogue.findProduct("P255"), nullptr);
}

}  // namespace
}  // namespace dorvane::firmware
