#include "cipher/payload_engine.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "cipher/random_jump.h"
#include "cipher/stack_scrub.h"

namespace quillmar {

namespace {

void runPieces(const EngineSettings& settings, std::size_t count,
               const std::function<void(std::size_t)>& piece) {
    if (settings.pool != nullptr) {
        settings.pool->forEach(count, piece);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            piece(i);
        }
    }
}

struct Segment {
    std::size_t offset = 0;
    std::size_t length = 0;
    // Quick: the classes agreed within the lead-in, after quickAfter bytes on quickClass; from
    // there the segment is decrypted straight from the payload, and on through the head of the
    // segment after it where that is quick too and in the same piece (headed).
    bool quick = false;
    bool headed = false;
    std::size_t quickAfter = 0;
    std::uint8_t quickClass = 0;
    // Otherwise its draws are removed in place and it is run from every class as far as needed.
    std::size_t agreedAfter = 0;  // bytes until all classes agreed; length when they never did
    bool agreed = false;
    std::uint8_t startClass = 0;  // the class before it, once the pass in order has found it
    std::uint8_t endClass = 0;    // when agreed or quick: the class after it (after its job)
    std::array<std::uint8_t, ChainClasses> classMap{};  // start class -> end class, otherwise
};

// The class map of n bytes that are all d: the one-byte map c -> (d - key[c]) div 2 taken n
// times, by squaring.
void applyRepeatedMap(const KeyBlock& key, std::uint8_t d, std::uint64_t n,
                      std::array<std::uint8_t, ChainClasses>& classes) {
    std::array<std::uint8_t, ChainClasses> power;
    std::array<std::uint8_t, ChainClasses> result;
    for (int c = 0; c < ChainClasses; ++c) {
        power[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(d - key.bytes[c]) >> 1);
        result[c] = static_cast<std::uint8_t>(c);
    }
    for (; n != 0; n >>= 1) {
        if ((n & 1u) != 0) {
            for (auto& r : result) {
                r = power[r];
            }
        }
        std::array<std::uint8_t, ChainClasses> squared;
        for (int c = 0; c < ChainClasses; ++c) {
            squared[c] = power[power[c]];
        }
        power = squared;
    }
    for (auto& c : classes) {
        c = result[c];
    }
}

// The classes that every start class has become, kept only once each: as they merge, fewer are
// run, and the run ends when one is left.
struct ClassesApart {
    std::array<std::uint8_t, ChainClasses> value{};  // distinct, then copies of value[0]
    std::array<std::uint8_t, ChainClasses> slot{};   // start class -> its entry in value
    int count = ChainClasses;

    ClassesApart() {
        for (int c = 0; c < ChainClasses; ++c) {
            value[c] = slot[c] = static_cast<std::uint8_t>(c);
        }
    }

    void merge() {
        std::array<std::int16_t, 256> entry;
        entry.fill(-1);
        std::array<std::uint8_t, ChainClasses> merged{};
        std::array<std::uint8_t, ChainClasses> moved{};
        int n = 0;
        for (int i = 0; i < count; ++i) {
            std::int16_t& e = entry[value[i]];
            if (e < 0) {
                e = static_cast<std::int16_t>(n);
                merged[n++] = value[i];
            }
            moved[i] = static_cast<std::uint8_t>(e);
        }
        for (auto& s : slot) {
            s = moved[s];
        }
        std::fill(merged.begin() + n, merged.end(), merged[0]);
        value = merged;
        count = n;
    }

    std::uint8_t classOf(int start) const { return value[slot[start]]; }
};

// Bytes run between merges: a merge costs about what a byte of the run does.
constexpr std::size_t MergeEveryBytes = 32;

// Runs the classes through n bytes until one is left; returns the bytes it took. Merging pays
// only while there are more classes than the kernel runs for the price of one.
std::size_t runApart(const KeyBlock& key, const KernelOps& ops, const std::uint8_t* d,
                     std::size_t n, ClassesApart& apart) {
    std::size_t done = 0;
    while (done < n && apart.count > 1) {
        const std::size_t chunk =
            apart.count > ops.lockstepWidth ? std::min(MergeEveryBytes, n - done) : n - done;
        done += ops.lockstep(key, d + done, chunk, apart.value.data(), apart.count);
        apart.merge();
    }
    return done;
}

// Runs the segment on from the `done` bytes that `apart` has run from every start class. Runs
// of one repeated byte (a file's zeros, any plaintext of equal bytes) map every class by the same
// map each byte, which may never let the classes agree; such a rest is taken by squaring,
// anything else by running on.
void continueFromEveryClass(const KeyBlock& key, const KernelOps& ops, const std::uint8_t* d,
                            Segment& seg, ClassesApart& apart, std::size_t done) {
    std::size_t took = done;
    if (apart.count > 1 && done < seg.length) {
        const std::uint8_t* rest = d + done;
        const std::size_t left = seg.length - done;
        if (std::memcmp(rest, rest + 1, left - 1) == 0) {
            for (int c = 0; c < ChainClasses; ++c) {
                seg.classMap[c] = apart.classOf(c);
            }
            applyRepeatedMap(key, rest[0], left, seg.classMap);
            seg.agreed = false;  // the map stands; the bytes are done from the known start
            seg.agreedAfter = seg.length;
            return;
        }
        took = done + runApart(key, ops, rest, left, apart);
    }
    for (int c = 0; c < ChainClasses; ++c) {
        seg.classMap[c] = apart.classOf(c);
    }
    seg.agreed = apart.count == 1;
    seg.agreedAfter = seg.agreed ? took : seg.length;
}

// The whole segment from every start class, a short budget of it before a repeated rest is
// looked for.
void runFromEveryClass(const KeyBlock& key, const KernelOps& ops, const std::uint8_t* d,
                       Segment& seg, bool neverAgree) {
    if (neverAgree) {
        // Nothing to merge: the whole segment from all 128 classes gives its map.
        for (int c = 0; c < ChainClasses; ++c) {
            seg.classMap[c] = static_cast<std::uint8_t>(c);
        }
        ops.lockstep(key, d, seg.length, seg.classMap.data(), ChainClasses);
        seg.agreed = false;
        seg.agreedAfter = seg.length;
        return;
    }
    ClassesApart apart;
    const std::size_t budget = std::min(seg.length, AgreementBudgetBytes);
    const std::size_t took = runApart(key, ops, d, budget, apart);
    continueFromEveryClass(key, ops, d, seg, apart, apart.count == 1 ? took : budget);
}

}  // namespace

bool chainsNeverAgree(const KeyBlock& key) {
    std::array<bool, ChainClasses> seen{};
    for (const std::uint8_t b : key.bytes) {
        if ((b & 1u) != (key.bytes[0] & 1u) || seen[b >> 1]) {
            return false;
        }
        seen[b >> 1] = true;
    }
    return true;
}

namespace {

// Segments of twice DecryptSegmentBytes where there is room for a whole piece of them (each
// segment's lead-in costs about what a few KiB of decryption do), in a whole number of pieces so
// that every piece's chains fill the lanes of a vector; in a shorter buffer, a piece of shorter
// ones, of about DecryptSegmentBytes. Rounded, not cut down: a file's first piece is a byte short
// of a whole one, and one segment fewer than a piece would put all of it off the widest kernel.
std::size_t segmentCount(std::size_t n) {
    const std::size_t perPiece = DecryptSegmentsPerPiece;
    const std::size_t count = n / (2 * DecryptSegmentBytes);
    if (count < perPiece) {
        return std::min(perPiece, (n + DecryptSegmentBytes / 2) / DecryptSegmentBytes);
    }
    return (count + perPiece / 2) / perPiece * perPiece;
}

// Where segment s of `count` starts: about n / count apart, but an odd number of cache lines
// (the rest spread over them), so that the chains a piece runs side by side, one a segment, fall
// in different sets of the cache rather than all in one.
std::size_t segmentStart(std::size_t n, std::size_t count, std::size_t s) {
    constexpr std::size_t Line = 64;
    const std::size_t stride = (n / count - Line) / (2 * Line) * (2 * Line) + Line;
    const std::size_t rest = n - stride * count;
    return s * stride + s * rest / count;
}

// Payload bytes run at a time in a lead-in: most segments' classes agree within the first.
constexpr std::size_t LeadInChunkBytes = 256;
constexpr AffineStep LeadInChunkStep = stepsOf(LeadInChunkBytes * DrawsPerByte);

// A segment's first bytes run from every start class, straight from the payload.
struct LeadIn {
    bool agreed = false;
    std::size_t after = 0;        // the bytes it took them to agree
    std::uint8_t chainClass = 0;  // the class they agreed on
    ClassesApart apart;           // where they did not: as far as they were run
    std::size_t ran = 0;
};

// As far as the file path's lead-in goes, unless a chunk is one repeated byte once its draws are
// removed (zeros, most likely, which may never let the classes agree: squaring maps them faster).
LeadIn leadInOf(const KeyBlock& key, const KernelOps& ops, std::uint32_t state,
                const std::uint8_t* payload, std::size_t length) {
    LeadIn lead;
    std::array<std::uint8_t, LeadInChunkBytes> d;
    const std::size_t budget = std::min(length, DecryptLeadInBytes);
    while (lead.ran < budget) {
        const std::size_t len = std::min(LeadInChunkBytes, budget - lead.ran);
        ops.removeDraws(key, state, payload + lead.ran, d.data(), len);
        const std::size_t took = runApart(key, ops, d.data(), len, lead.apart);
        if (lead.apart.count == 1) {
            lead.agreed = true;
            lead.after = lead.ran + took;
            lead.chainClass = lead.apart.value[0];
            break;
        }
        lead.ran += len;
        state = LeadInChunkStep.apply(state);
        if (std::memcmp(d.data(), d.data() + 1, len - 1) == 0) {
            break;
        }
    }
    explicit_bzero(d.data(), d.size());
    return lead;
}

}  // namespace

struct PayloadScratch::Buffers {
    std::vector<std::uint8_t> chains;
    std::vector<std::uint32_t> sums;
    std::vector<Segment> segments;

    ~Buffers() {
        // What the segments learnt of the plaintext goes with them.
        if (!chains.empty()) {
            explicit_bzero(chains.data(), chains.size());
        }
        if (!segments.empty()) {
            explicit_bzero(segments.data(), segments.size() * sizeof(Segment));
        }
    }
};

PayloadScratch::PayloadScratch() : buffers_(std::make_unique<Buffers>()) {}
PayloadScratch::~PayloadScratch() = default;

namespace {

// The caller's scratch, or one for this call only.
struct ScratchFor {
    explicit ScratchFor(PayloadScratch* given) {
        if (given == nullptr) {
            own.emplace();
            given = &*own;
        }
        buffers = &given->buffers();
    }
    std::optional<PayloadScratch> own;
    PayloadScratch::Buffers* buffers;
};

}  // namespace

std::uint32_t encryptPayload(const KeyBlock& key, const EngineSettings& settings,
                             std::uint32_t state, std::uint8_t chainByte,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             PayloadScratch* scratch) {
    const KernelOps& ops = kernelOps(settings.kernel);
    const std::size_t n = in.size();
    const std::size_t pieces =
        std::max<std::size_t>(1, (n + EncryptPieceBytes - 1) / EncryptPieceBytes);
    ScratchFor buffers(scratch);
    // Every piece's chaining byte is read before any piece may overwrite it.
    std::vector<std::uint8_t>& chains = buffers.buffers->chains;
    chains.resize(pieces);
    chains[0] = chainByte;
    for (std::size_t p = 1; p < pieces; ++p) {
        chains[p] = in[p * EncryptPieceBytes - 1];
    }
    std::vector<std::uint32_t>& sums = buffers.buffers->sums;
    sums.assign(pieces, 0);
    runPieces(settings, pieces, [&](std::size_t p) {
        const std::size_t at = p * EncryptPieceBytes;
        const std::size_t len = std::min(EncryptPieceBytes, n - at);
        sums[p] = ops.encrypt(key, jumpState(state, at * DrawsPerByte), chains[p], in.data() + at,
                              out.data() + at, len);
    });
    std::uint32_t total = 0;
    for (const std::uint32_t s : sums) {
        total += s;
    }
    return total;
}

std::uint32_t decryptPayload(const KeyBlock& key, const EngineSettings& settings,
                             std::uint32_t state, std::uint8_t chainByte,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             PayloadScratch* scratch) {
    const KernelOps& ops = kernelOps(settings.kernel);
    const std::size_t n = in.size();
    const auto firstClass = static_cast<std::uint8_t>(chainByte >> 1);
    const unsigned workers = settings.pool != nullptr ? settings.pool->workers() : 1;
    const bool neverAgree = chainsNeverAgree(key);
    const bool serial = neverAgree && workers < SerialChainsBelowWorkers;
    if (n < 2 * DecryptSegmentBytes || serial) {
        // The draws on every worker; the chain, one lookup a byte, on this one.
        const std::size_t pieces = (n + EncryptPieceBytes - 1) / EncryptPieceBytes;
        runPieces(settings, pieces, [&](std::size_t p) {
            const std::size_t at = p * EncryptPieceBytes;
            const std::size_t len = std::min(EncryptPieceBytes, n - at);
            ops.removeDraws(key, jumpState(state, at * DrawsPerByte), in.data() + at,
                            out.data() + at, len);
        });
        resolveChain(key, firstClass, out.data(), n);
        return ops.sum(out.data(), n);
    }

    ScratchFor buffers(scratch);
    std::vector<Segment>& segments = buffers.buffers->segments;
    segments.assign(segmentCount(n), Segment{});
    for (std::size_t s = 0; s < segments.size(); ++s) {
        segments[s].offset = segmentStart(n, segments.size(), s);
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::size_t end = s + 1 < segments.size() ? segments[s + 1].offset : n;
        segments[s].length = end - segments[s].offset;
    }
    const std::size_t pieces =
        (segments.size() + DecryptSegmentsPerPiece - 1) / DecryptSegmentsPerPiece;
    auto segmentsOf = [&](std::size_t piece) {
        const std::size_t first = piece * DecryptSegmentsPerPiece;
        return std::span(segments).subspan(
            first, std::min(DecryptSegmentsPerPiece, segments.size() - first));
    };
    std::vector<std::uint32_t>& sums = buffers.buffers->sums;
    sums.assign(pieces, 0);

    // Each segment's lead-in from every start class, straight from the payload: where they
    // agree, the rest of it is decrypted at once, its chain beside the piece's others. Where
    // they do not, the segment is run on from every class. A piece touches only its own bytes.
    runPieces(settings, pieces, [&](std::size_t piece) {
        const auto mine = segmentsOf(piece);
        std::array<ChainJob, DecryptSegmentsPerPiece> tails{};
        std::size_t tailCount = 0;
        for (Segment& seg : mine) {
            LeadIn lead;
            if (seg.offset == 0) {
                lead.agreed = true;
                lead.chainClass = firstClass;
            } else if (!neverAgree) {
                lead = leadInOf(key, ops, jumpState(state, seg.offset * DrawsPerByte),
                                in.data() + seg.offset, seg.length);
            }
            if (lead.agreed) {
                seg.quick = true;
                seg.quickAfter = lead.after;
                seg.quickClass = lead.chainClass;
                continue;
            }
            std::uint8_t* d = out.data() + seg.offset;
            ops.removeDraws(key, jumpState(state, seg.offset * DrawsPerByte),
                            in.data() + seg.offset, d, seg.length);
            if (neverAgree) {
                runFromEveryClass(key, ops, d, seg, true);
            } else {
                continueFromEveryClass(key, ops, d, seg, lead.apart, lead.ran);
            }
            if (seg.agreed) {
                tails[tailCount++] = {d + seg.agreedAfter, seg.length - seg.agreedAfter,
                                      seg.classMap[0]};
            }
        }
        ops.resolveChains(key, tails.data(), tailCount);
        std::array<DecryptJob, DecryptSegmentsPerPiece> jobs{};
        std::array<Segment*, DecryptSegmentsPerPiece> owners{};
        std::size_t jobCount = 0;
        std::size_t t = 0;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            Segment& seg = mine[i];
            if (!seg.quick) {
                if (seg.agreed) {
                    seg.endClass = tails[t++].chainClass;
                }
                continue;
            }
            const std::size_t from = seg.offset + seg.quickAfter;
            std::size_t to = seg.offset + seg.length;
            if (i + 1 < mine.size() && mine[i + 1].quick) {
                mine[i + 1].headed = true;
                to += mine[i + 1].quickAfter;
            }
            jobs[jobCount] = {in.data() + from, out.data() + from, to - from,
                              jumpState(state, from * DrawsPerByte), seg.quickClass};
            owners[jobCount++] = &seg;
        }
        sums[piece] = ops.decryptChains(key, jobs.data(), jobCount);
        for (std::size_t j = 0; j < jobCount; ++j) {
            owners[j]->endClass = jobs[j].chainClass;
        }
    });

    // In order: each segment's start class is the end class of the one before.
    std::uint8_t c = firstClass;
    bool headsLeft = false;
    for (Segment& seg : segments) {
        seg.startClass = c;
        if (seg.quick) {
            headsLeft = headsLeft || (!seg.headed && seg.quickAfter > 0);
            c = seg.endClass;
        } else {
            headsLeft = true;
            c = seg.agreed ? seg.endClass : seg.classMap[c];
        }
    }

    // The bytes before the classes agreed, from the now known start: of a quick segment straight
    // from the payload, of any other from its bytes left in place. Then the sums of the latter.
    if (headsLeft) {
        runPieces(settings, pieces, [&](std::size_t piece) {
            const auto mine = segmentsOf(piece);
            std::array<ChainJob, DecryptSegmentsPerPiece> heads{};
            std::array<DecryptJob, DecryptSegmentsPerPiece> quickHeads{};
            std::size_t headCount = 0;
            std::size_t quickCount = 0;
            for (const Segment& seg : mine) {
                if (!seg.quick) {
                    heads[headCount++] = {out.data() + seg.offset, seg.agreedAfter, seg.startClass};
                } else if (!seg.headed && seg.quickAfter > 0) {
                    quickHeads[quickCount++] = {
                        in.data() + seg.offset, out.data() + seg.offset, seg.quickAfter,
                        jumpState(state, seg.offset * DrawsPerByte), seg.startClass};
                }
            }
            ops.resolveChains(key, heads.data(), headCount);
            std::uint32_t sum = ops.decryptChains(key, quickHeads.data(), quickCount);
            for (const Segment& seg : mine) {
                if (!seg.quick) {
                    sum += ops.sum(out.data() + seg.offset, seg.length);
                }
            }
            sums[piece] += sum;
        });
    }
    std::uint32_t total = 0;
    for (const std::uint32_t s : sums) {
        total += s;
    }
    return total;
}

std::uint32_t PieceCipher::encrypt(std::uint64_t at, std::uint8_t plainBefore,
                                   std::span<std::uint8_t> piece) const {
    const std::uint32_t sum =
        kernelOps(kernel).encrypt(key, jumpState(state, at * DrawsPerByte), plainBefore,
                                  piece.data(), piece.data(), piece.size());
    scrubStack();
    return sum;
}

std::uint32_t PieceCipher::decrypt(std::uint64_t at, std::uint8_t plainBefore,
                                   std::span<std::uint8_t> piece) const {
    const std::uint32_t sum = decryptPayload(
        key, {kernel, nullptr}, jumpState(state, at * DrawsPerByte), plainBefore, piece, piece);
    scrubStack();
    return sum;
}

std::optional<std::uint32_t> PieceCipher::decryptAfter(std::uint64_t at,
                                                       std::span<const std::uint8_t> before,
                                                       std::span<std::uint8_t> piece) const {
    const KernelOps& ops = kernelOps(kernel);
    std::array<std::uint8_t, DecryptLeadInBytes> d;
    const std::size_t n = std::min(before.size(), d.size());
    const std::uint64_t from = at - n;
    const bool fromTheStart = from == 0;
    if (!fromTheStart && chainsNeverAgree(key)) {
        return std::nullopt;
    }
    std::uint8_t c = 0;
    if (fromTheStart) {
        ops.removeDraws(key, jumpState(state, from * DrawsPerByte),
                        before.data() + before.size() - n, d.data(), n);
        c = resolveChain(key, static_cast<std::uint8_t>(chainByte >> 1), d.data(), n);
    } else {
        // The classes mostly agree within a few hundred bytes: the lead-in's last stretch first,
        // so that little is left to follow one byte at a time after they agree; all of it where
        // they do not agree within that.
        bool found = false;
        for (const std::size_t tried : {std::min(n, AgreementBudgetBytes), n}) {
            ops.removeDraws(key, jumpState(state, (at - tried) * DrawsPerByte),
                            before.data() + before.size() - tried, d.data(), tried);
            ClassesApart apart;
            const std::size_t took = runApart(key, ops, d.data(), tried, apart);
            if (apart.count == 1) {
                c = resolveChain(key, apart.value[0], d.data() + took, tried - took);
                found = true;
                break;
            }
            if (tried == n) {
                break;
            }
        }
        if (!found) {
            explicit_bzero(d.data(), n);
            return std::nullopt;
        }
    }
    explicit_bzero(d.data(), n);
    // Only the class of the byte before enters: any byte of that class will do.
    return decrypt(at, static_cast<std::uint8_t>(c << 1), piece);
}

PieceChainMap::~PieceChainMap() {
    explicit_bzero(after.data(), after.size());
}

PieceChainMap PieceCipher::mapChain(std::uint64_t at, std::span<std::uint8_t> piece) const {
    const KernelOps& ops = kernelOps(kernel);
    ops.removeDraws(key, jumpState(state, at * DrawsPerByte), piece.data(), piece.data(),
                    piece.size());
    Segment seg;
    seg.length = piece.size();
    runFromEveryClass(key, ops, piece.data(), seg, chainsNeverAgree(key));
    PieceChainMap map;
    map.agreedAfter = seg.agreedAfter;
    if (seg.agreed) {
        // Exact from the agreement on, whatever came before: the class after it is known.
        const std::uint8_t end = resolveChain(key, seg.classMap[0], piece.data() + seg.agreedAfter,
                                              piece.size() - seg.agreedAfter);
        map.after.fill(end);
    } else {
        map.after = seg.classMap;
    }
    explicit_bzero(&seg, sizeof seg);
    scrubStack();
    return map;
}

std::uint32_t PieceCipher::finishMapped(const PieceChainMap& map, std::uint8_t classBefore,
                                        std::span<std::uint8_t> piece) const {
    resolveChain(key, classBefore, piece.data(), map.agreedAfter);
    const std::uint32_t sum = kernelOps(kernel).sum(piece.data(), piece.size());
    scrubStack();
    return sum;
}

}  // namespace quillmar
