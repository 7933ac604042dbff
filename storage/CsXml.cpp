// The XML reader: the one file that sees the XML parser (expat).
#include "storage/CsXml.h"

#include <vector>

#include <expat.h>

namespace {

// Deeper documents are refused rather than read with unbounded recursion of maps.
constexpr size_t kMaxDepth = 256;

// One open element. It gathers text and finished children until its end tag turns it into a value
// for its parent.
struct Frame {
    std::string name;
    nlohmann::json children = nlohmann::json::object();
    std::string text;
    bool hasChildren { false };
};

// State shared by the callbacks through expat's user data; the last frame on the stack is the
// innermost open element.
struct Reader {
    std::vector<Frame> stack;
    std::optional<nlohmann::json> root;
    bool failed { false };
    XML_Parser parser { nullptr };
};

// A first value is stored bare, a second turns it into a list, later ones are appended: "1", then
// ["1","2"], then ["1","2","3"]. The array test is unambiguous because a single value is text or a
// map, never a list.
void addChild(Frame& parent, const std::string& name, nlohmann::json value) {
    parent.hasChildren = true;
    auto it = parent.children.find(name);
    if (it == parent.children.end()) {
        parent.children[name] = std::move(value);
    } else if (it->is_array()) {
        it->push_back(std::move(value));
    } else {
        nlohmann::json list = nlohmann::json::array();
        list.push_back(std::move(*it));
        list.push_back(std::move(value));
        *it = std::move(list);
    }
}

void XMLCALL onStart(void* context, const XML_Char* name, const XML_Char**) {
    auto* reader = static_cast<Reader*>(context);
    if (reader->stack.size() >= kMaxDepth) {
        reader->failed = true;
        // Ends parsing for good: 256 open elements are accepted, a 257th is not.
        XML_StopParser(reader->parser, XML_FALSE);
        return;
    }
    Frame frame;
    frame.name = name;
    reader->stack.push_back(std::move(frame));
}

void XMLCALL onEnd(void* context, const XML_Char*) {
    auto* reader = static_cast<Reader*>(context);
    Frame frame = std::move(reader->stack.back());
    reader->stack.pop_back();
    // Once an element has a child, its own text is dropped, including the blanks between tags.
    nlohmann::json value = frame.hasChildren ? std::move(frame.children) : nlohmann::json(frame.text);
    if (reader->stack.empty()) {
        // A root with no child elements becomes an empty map, so the caller gets a map whenever
        // parsing succeeds.
        reader->root = frame.hasChildren ? std::move(value) : nlohmann::json::object();
    } else {
        addChild(reader->stack.back(), frame.name, std::move(value));
    }
}

void XMLCALL onText(void* context, const XML_Char* text, int length) {
    auto* reader = static_cast<Reader*>(context);
    if (!reader->stack.empty()) {
        // Expat may hand over one run of text in several pieces, hence the append.
        reader->stack.back().text.append(text, static_cast<size_t>(length));
    }
}

} // namespace

std::optional<nlohmann::json> dictionaryWithXMLString(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    Reader reader;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) {
        return std::nullopt;
    }
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // Freed before the outcome is tested, so refusal and success both release the parser.
    XML_ParserFree(parser);
    if (!ok || reader.failed || !reader.root) {
        return std::nullopt;
    }
    return reader.root;
}

std::optional<nlohmann::json> dictionaryWithXMLData(const fnd::Data& data) {
    return dictionaryWithXMLString(fnd::stringFromData(data));
}
