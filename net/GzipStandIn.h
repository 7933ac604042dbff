#pragma once

// Stand-in for the gzip codec classes that are landing separately; same behaviour, so
// switching is a rename.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace netstandin {

class DataDecompressor {
public:
    static std::shared_ptr<DataDecompressor> decompressor();
    // Inflates the next piece of one stream; none with an error on failure, none without
    // one for an empty piece.
    std::optional<fnd::Data> uncompressBytes(const uint8_t* bytes, size_t length, std::optional<fnd::Error>& error);
    static std::optional<fnd::Data> uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error = nullptr);
    static bool uncompressDataFromFile(const std::string& source, const std::string& destination,
                                       std::optional<fnd::Error>* error = nullptr);
    ~DataDecompressor();

private:
    DataDecompressor();
    struct State;
    std::unique_ptr<State> m_state;
};

class DataCompressor {
public:
    static std::optional<fnd::Data> compressData(const fnd::Data& data, std::optional<fnd::Error>* error = nullptr);
    static bool compressDataFromFile(const std::string& source, const std::string& destination,
                                     std::optional<fnd::Error>* error = nullptr);
};

} // namespace netstandin
