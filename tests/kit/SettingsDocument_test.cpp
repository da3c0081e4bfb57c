/*
 * Checks the strict reader and writer for the settings XML. readSettingsDocument returns ordered
 * name and value pairs, or no value for anything outside a narrow grammar: a single PROPERTIES
 * root holding VALUE elements that carry exactly name and val. Accepted documents decode
 * predefined entities and character references into UTF-8. Writing and then reading back has to
 * reproduce the entries exactly, and refusals have to come back fast even on input that hangs the
 * framework's own parser.
 */
#include "kit/SettingsDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using fathom7::ui::detail::readSettingsDocument;
using fathom7::ui::detail::SettingsEntries;
using fathom7::ui::detail::writeSettingsDocument;

// What the framework's properties file writer produces for these settings, byte for byte.
TEST(SettingsDocument, ReadsWhatThePropertiesFileWriterWrites) {
    // The blank line after the declaration, the two-space indents and the trailing newline are
    // accepted as whitespace. The references in updateNote cover each predefined entity plus one
    // decimal and one hex character reference.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
        "<PROPERTIES>\n"
        "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n"
        "  <VALUE name=\"updateNote\" val=\"a &amp; b &lt;c&gt; &quot;d&quot; &#10;e &#x2014;\"/>\n"
        "</PROPERTIES>\n";
    const auto entries = readSettingsDocument(text);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    // Entries come back in document order.
    EXPECT_EQ((*entries)[0], (std::pair<std::string, std::string>("checkForUpdates", "0")));
    EXPECT_EQ((*entries)[1].second, "a & b <c> \"d\" \ne \xE2\x80\x94");
}

TEST(SettingsDocument, WriterOutputReadsBackUnchanged) {
    // The values cover markup-like text, a processing instruction, both quote kinds, tab, newline,
    // an empty value and multi-byte UTF-8. Each must be escaped on write and restored on read.
    const SettingsEntries entries = {
        {"showTooltips", "1"},
        {"latest", "<a>x<?p?>y</a> & 'quotes' \"too\"\ttab\nline"},
        {"empty", ""},
        {"unicode",
         "\xE2\x88\x92"
         "3.5 dB"},
    };
    EXPECT_EQ(readSettingsDocument(writeSettingsDocument(entries)), entries);
    // An empty list comes back as an empty list, not as a refusal.
    EXPECT_EQ(readSettingsDocument(writeSettingsDocument({})), SettingsEntries{});
}

TEST(SettingsDocument, RefusesEverythingOutsideTheGrammarQuickly) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not xml", "showTooltips=1\n"},
        {"cut short", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n"},
        {"instruction inside (hangs the framework's parser)", "<PROPERTIES>x<?p?>y</PROPERTIES>"},
        {"text inside", "<PROPERTIES>x</PROPERTIES>"},
        {"comment", "<PROPERTIES><!-- c --></PROPERTIES>"},
        {"doctype", "<!DOCTYPE PROPERTIES [<!ENTITY a \"b\">]><PROPERTIES/>"},
        {"other root", "<SETTINGS/>"},
        {"longer root name", "<PROPERTIESX/>"},
        {"nested value", "<PROPERTIES><VALUE name=\"a\"><X/></VALUE></PROPERTIES>"},
        {"value without val", "<PROPERTIES><VALUE name=\"a\"/></PROPERTIES>"},
        {"value with extra attribute", "<PROPERTIES><VALUE name=\"a\" val=\"1\" x=\"2\"/></PROPERTIES>"},
        {"unknown entity", "<PROPERTIES><VALUE name=\"a\" val=\"&nbsp;\"/></PROPERTIES>"},
        {"NUL reference", "<PROPERTIES><VALUE name=\"a\" val=\"&#0;\"/></PROPERTIES>"},
        {"surrogate reference", "<PROPERTIES><VALUE name=\"a\" val=\"&#xD800;\"/></PROPERTIES>"},
        {"invalid UTF-8", "<PROPERTIES><VALUE name=\"a\" val=\"\xC3\x28\"/></PROPERTIES>"},
        {"raw NUL", std::string("<PROPERTIES><VALUE name=\"a\" val=\"\0\"/></PROPERTIES>", 50)},
        {"raw control character", "<PROPERTIES><VALUE name=\"a\" val=\"\x01\"/></PROPERTIES>"},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PROPERTIES/>"},
        {"trailing element", "<PROPERTIES/><PROPERTIES/>"},
        {"too large", "<PROPERTIES>" + std::string(300 * 1024, ' ') + "</PROPERTIES>"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(readSettingsDocument(c.text).has_value()) << c.name;
        // Every refusal has to finish in under 100 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << c.name;
    }
}

TEST(SettingsDocument, LaterDuplicateKeyWins) {
    const auto entries =
        readSettingsDocument("<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE val=\"2\" name=\"a\"/></PROPERTIES>");
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (SettingsEntries{{"a", "2"}}));
}
