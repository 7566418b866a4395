#include "xlsx/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xlsx::xml {
namespace {

// The events of a text, one line each: "<a", "</a", "<a/", "'text'", "&name", "eof", "error".
std::vector<std::string> events(std::string_view text) {
  std::vector<std::string> out;
  Reader reader(text);
  while (true) {
    const Event e = reader.next();
    switch (e) {
      case Event::Start: out.push_back("<" + std::string(reader.tag().name)); break;
      case Event::End: out.push_back("</" + std::string(reader.tag().name)); break;
      case Event::Empty: out.push_back("<" + std::string(reader.tag().name) + "/"); break;
      case Event::Text: out.push_back("'" + std::string(reader.text()) + "'"); break;
      case Event::Reference: out.push_back("&" + std::string(reader.text())); break;
      case Event::Eof: out.emplace_back("eof"); return out;
      case Event::Error: out.emplace_back("error"); return out;
    }
  }
}

using V = std::vector<std::string>;

TEST(XmlReader, EventsTable) {
  struct Case {
    const char* text;
    V expected;
  };
  const Case cases[] = {
      {"<a>x</a>", {"<a", "'x'", "</a", "eof"}},
      {"<a/><b />", {"<a/", "<b/", "eof"}},
      {"<a> x &amp; y </a >", {"<a", "' x '", "&amp", "' y '", "</a", "eof"}},
      {"<a>&#65;&foo;</a>", {"<a", "&#65", "&foo", "</a", "eof"}},
      // Declarations, comments, processing instructions, document types and CDATA are skipped.
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x>\">]><!-- c <a> --><a><![CDATA[<b>]]>t<?pi x?></a>",
       {"<a", "'t'", "</a", "eof"}},
      // A byte-order mark is not text.
      {"\xEF\xBB\xBF<a/>", {"<a/", "eof"}},
      // A ">" inside a quoted value does not end the tag.
      {"<a v='1>2' w=\"/\">t</a>", {"<a", "'t'", "</a", "eof"}},
      // Elements left open at the end are not an error.
      {"<a><b>t", {"<a", "<b", "'t'", "eof"}},
      // Malformed markup ends the walk with an error.
      {"<a></b>", {"<a", "error"}},
      {"</a>", {"error"}},
      {"<a>x & y</a>", {"<a", "'x '", "error"}},
      {"<a><!-- open", {"<a", "error"}},
      {"<a><![CDATA[x", {"<a", "error"}},
      {"<a v=\"1", {"error"}},
      {"< a/>", {"error"}},
      {"<a>t</a", {"<a", "'t'", "error"}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.text), c.expected) << c.text;
}

TEST(XmlReader, ErrorIsSticky) {
  Reader reader("<a></b><c/>");
  EXPECT_EQ(reader.next(), Event::Start);
  EXPECT_EQ(reader.next(), Event::Error);
  EXPECT_EQ(reader.next(), Event::Error);
}

TEST(XmlReader, AttributesInOrderUntilMalformed) {
  const Tag tag{"a", R"( x="1" y = '2'  z="a&amp;b" broken w="4")"};
  Attributes attributes(tag);
  std::vector<std::pair<std::string, std::string>> seen;
  while (const auto a = attributes.next()) seen.emplace_back(a->name, a->raw);
  EXPECT_THAT(seen, ::testing::ElementsAre(std::pair<std::string, std::string>{"x", "1"},
                                           std::pair<std::string, std::string>{"y", "2"},
                                           std::pair<std::string, std::string>{"z", "a&amp;b"}));
}

// Whether each tag of the text is the main-namespace element `name`, in order.
std::vector<bool> matches(std::string_view text, std::string_view name, Ns ns = Ns::Main) {
  std::vector<bool> out;
  Reader reader(text);
  for (auto e = reader.next(); e != Event::Eof && e != Event::Error; e = reader.next()) {
    if (e == Event::Start || e == Event::Empty || e == Event::End) out.push_back(reader.is(name, ns));
  }
  return out;
}

TEST(XmlReader, PrefixesBoundToSpreadsheetMlMatchByLocalName) {
  const std::string transitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  // Unprefixed names match as written, whatever the default namespace.
  EXPECT_EQ(matches("<c/>", "c"), std::vector<bool>{true});
  EXPECT_EQ(matches("<x:c xmlns:x=\"" + transitional + "\"/>", "c"), std::vector<bool>{true});
  EXPECT_EQ(matches("<s:c xmlns:s=\"" + strict + "\"/>", "c"), std::vector<bool>{true});
  // The declaration on the root reaches every descendant and the end tags.
  EXPECT_EQ(matches("<x:r xmlns:x=\"" + transitional + "\"><x:c></x:c></x:r>", "c"),
            (std::vector<bool>{false, true, true, false}));
  // Other namespaces and undeclared prefixes never match.
  EXPECT_EQ(matches("<xm:c xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"/>", "c"),
            std::vector<bool>{false});
  EXPECT_EQ(matches("<x:c/>", "c"), std::vector<bool>{false});
  // A declaration ends with its element; an inner one shadows an outer one.
  EXPECT_EQ(matches("<r><a xmlns:x=\"" + transitional + "\"/><x:c/></r>", "c"),
            (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(matches("<x:r xmlns:x=\"" + transitional + "\"><x:a xmlns:x=\"urn:other\"><x:c/></x:a><x:c/></x:r>", "c"),
            (std::vector<bool>{false, false, false, false, true, false}));
  // Relationship parts have a namespace of their own.
  EXPECT_EQ(matches("<p:Relationship xmlns:p=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
                    "Relationship", Ns::Relationships),
            std::vector<bool>{true});
}

TEST(XmlAttr, LookupAndReferences) {
  struct Case {
    const char* attributes;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(v="x&amp;y")", "v", "x&y"},
      {R"(v="&lt;&gt;&quot;&apos;&#65;&#x42;")", "v", "<>\"'AB"},
      // One reference that cannot be replaced leaves the whole value as written.
      {R"(v="x&amp;&foo;")", "v", "x&amp;&foo;"},
      {R"(v="a&amp;b&c")", "v", "a&amp;b&c"},
      {R"(r:id="rId1")", "id", std::nullopt},
      {R"(r:id="rId1")", "r:id", "rId1"},
      {R"(x:ref="A1")", "ref", std::nullopt},
      {R"(r="first" r="second")", "r", "first"},
      {R"(v="  spaced  ")", "v", "  spaced  "},
      {"v=\"a\xFF"
       "b\"",
       "v",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(w="1")", "v", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attr(Tag{"e", c.attributes}, c.name), c.expected) << c.attributes;
    // Picked in one walk among other names, the value reads the same.
    const auto [other, picked] = raw_attrs<2>(Tag{"e", c.attributes}, {"zz", c.name});
    EXPECT_FALSE(other.has_value());
    EXPECT_EQ(attr_value(picked), c.expected) << c.attributes;
  }
  EXPECT_EQ(attr_raw(Tag{"e", R"(v="x&amp;y")"}, "v"), "x&amp;y");
}

TEST(XmlAttr, OneWalkFindsTheFirstOfEachName) {
  const auto [r, t, cm, vm] = raw_attrs<4>(Tag{"c", R"(t="s" r="B2" t="n" vm="1" bad)"}, {"r", "t", "cm", "vm"});
  EXPECT_EQ(r, "B2");
  EXPECT_EQ(t, "s");
  EXPECT_FALSE(cm.has_value());
  EXPECT_EQ(vm, "1");
  // A malformed attribute ends the walk, as it ends a lookup.
  const auto [after] = raw_attrs<1>(Tag{"c", R"(bad r="B2")"}, {"r"});
  EXPECT_EQ(after, attr_raw(Tag{"c", R"(bad r="B2")"}, "r"));
}

TEST(XmlResolveEntity, Table) {
  struct Case {
    const char* name;
    std::optional<char32_t> expected;
  };
  const Case cases[] = {
      {"amp", U'&'},
      {"lt", U'<'},
      {"gt", U'>'},
      {"quot", U'"'},
      {"apos", U'\''},
      {"#65", U'A'},
      {"#x41", U'A'},
      {"#X41", U'A'},
      {"#x1F600", U'\U0001F600'},
      {"#0", U'\0'},
      {"#x10FFFF", U'\U0010FFFF'},
      {"#xD800", std::nullopt},
      {"#1114112", std::nullopt},
      {"#4294967361", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#x", std::nullopt},
      {"#x4G", std::nullopt},
      {"#6a", std::nullopt},
      {"AMP", std::nullopt},
      {"nbsp", std::nullopt},
      {"#-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_entity(c.name), c.expected) << c.name;
}

TEST(XmlReadUnsigned, Table) {
  EXPECT_EQ(read_unsigned<std::uint32_t>("42"), 42u);
  EXPECT_EQ(read_unsigned<std::uint32_t>("+7"), 7u);
  EXPECT_EQ(read_unsigned<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(read_unsigned<std::uint32_t>("4294967296"), std::nullopt);
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "1.0", "++1", "0x1"}) {
    EXPECT_EQ(read_unsigned<std::uint32_t>(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace xlsx::xml
