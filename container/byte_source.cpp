#include "container/byte_source.h"

#include <cerrno>

#include "failure/io_failure.h"
#include "files/byte_file.h"
#include "files/input_file.h"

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

ByteSource ByteSource::plainFile(InputFile& file) {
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
    const FileRead r = file_->readBlock(bytes);
    process::Transfer t;
    t.done = r.done;
    t.error = r.code == ReadPastEnd ? 0 : r.code;
    t.ended = r.done < bytes.size();
    return t;
}

ByteSource::Size ByteSource::size() {
    const FileSize s = file_->size();
    return {s.bytes, s.code};
}

int ByteSource::atEnd() {
    return file_->atEnd().code;
}

int ByteSink::write(std::span<const std::uint8_t> bytes) {
    for (;;) {
        const FileWrite w = file_->writeBlock(bytes);
        if (w.code != EINTR) {
            return w.code;
        }
        bytes = bytes.subspan(w.done);
        if (poll_) {
            poll_();
        }
    }
}

int ByteSink::descriptor() const {
    return file_->descriptor();
}

int ByteSink::flush() {
    for (;;) {
        const FileOutcome flushed = file_->flush();
        if (flushed.code != EINTR) {
            return flushed.code;
        }
        if (poll_) {
            poll_();
        }
    }
}

}  // namespace quillmar
