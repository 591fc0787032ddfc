#include "container/byte_source.h"

#include "failure/io_failure.h"
#include "files/byte_file.h"

namespace quillmar {

process::Transfer readExactly(const ChunkReader& read, std::span<std::uint8_t> bytes) {
    process::Transfer all;
    while (all.done < bytes.size()) {
        const process::Transfer t = read(bytes.subspan(all.done));
        all.done += t.done;
        if (t.error != 0 || t.ended) {
            all.error = t.error;
            all.ended = t.ended;
            break;
        }
    }
    return all;
}

ByteSource ByteSource::plainFile(ByteFile& file) {
    ByteSource source;
    source.file_ = &file;
    return source;
}

ByteSource ByteSource::stream(ChunkReader read) {
    ByteSource source;
    source.stream_ = std::move(read);
    return source;
}

process::Transfer ByteSource::read(std::span<std::uint8_t> bytes) {
    if (file_ == nullptr) {
        return stream_(bytes);
    }
    process::Transfer t;
    t.done = readBlock(*file_, bytes);
    const int code = takeFailure(*file_);
    if (code != 0 && code != ReadPastEnd) {
        t.error = code;
    }
    t.ended = t.done < bytes.size();
    return t;
}

ByteSource::Size ByteSource::size() {
    const std::int64_t bytes = fileSize(*file_);
    return {bytes, takeFailure(*file_)};
}

int ByteSource::atEnd() {
    if (!atEndOfFile(*file_)) {
        noteFailure(*file_, InputChanged);
    }
    return takeFailure(*file_);
}

int ByteSink::write(std::span<const std::uint8_t> bytes) {
    writeBlock(*file_, bytes);
    return takeFailure(*file_);
}

int ByteSink::descriptor() const {
    return file_->descriptor();
}

int ByteSink::flush() {
    flushFile(*file_);
    return takeFailure(*file_);
}

}  // namespace quillmar
