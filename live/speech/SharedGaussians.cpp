#include "live/speech/SharedGaussians.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The library's own structures, as far as this scorer reads them; shareGaussianScores checks them
// against what the library's public functions return before it relies on them.
namespace {
using Cepstrum = mfcc_t;
struct MgauFunctions;
struct Mgau {
    MgauFunctions* functions;
    int frameIndex;
};
using FrameEval = int (*)(Mgau*, int16*, uint8*, int32, Cepstrum**, int32, int32);
struct MgauFunctions {
    const char* name;
    FrameEval frameEval;
    int (*transform)(Mgau*, void*);
    void (*release)(Mgau*);
};
struct Gaussians {
    Cepstrum**** mean;
    Cepstrum**** var; // already 1 / (2 variance), in the log base's units
    Cepstrum*** det;
    logmath_t* lmath;
    int32 codebooks, streams, densities;
    int32* streamLength;
};
struct Density {
    int32 codeword, score;
};
struct TiedMixtures {
    Mgau base;
    cmd_ln_t* config;
    Gaussians* gaussians;
    int32 senones;
    uint8* codebookOf; // per senone
    uint8*** weights;  // [stream][codeword][senone]
    void* weightsMapped;
    uint8* weightBook; // 4-bit weights' values, where the weights are so packed
    int16 top, downsampling;
    void* history;
    void* current;
    int historyLength;
    logmath_t* lmath8;
    logmath_t* lmath;
};
struct AcousticModel {
    cmd_ln_t* config;
    logmath_t* lmath;
    void* strings;
    fe_t* fe;
    feat_t* features;
    void* definition;
    void* transitions;
    Mgau* mgau;
};
struct DecoderHead {
    cmd_ln_t* config;
    int references;
    AcousticModel* acoustic;
    void* dictionary;
    void* phones;
    logmath_t* lmath;
};
} // namespace

extern "C" int ptm_mgau_frame_eval(Mgau*, int16*, uint8*, int32, Cepstrum**, int32, int32);

namespace vellorin {
namespace {

constexpr int scoreShift = 10;   // the library's SENSCR_SHIFT
constexpr int worstDensity = 96; // its MAX_NEG_ASCR: a density's negated score at most
constexpr int32 worstScore = static_cast<int32>(0xE0000000);
// Densities scored at once, each lane as the library scores one.
constexpr int lanes = 8;
typedef Cepstrum Lanes __attribute__((vector_size(lanes * sizeof(Cepstrum))));

// One frame's top densities, per codebook and stream, before normalisation; `known` per codebook.
struct Frame {
    std::vector<Cepstrum> features;
    std::vector<uint8_t> known;
    std::vector<Density> top;
};

struct Scorer {
    TiedMixtures* model = nullptr;
    MgauFunctions original{}, functions{}; // the library's, and those the model is given
    std::vector<Frame> frames;
    std::vector<Density> lastTop; // each codebook's last top densities: where its search begins
    std::vector<uint8_t> active;
    std::vector<int32> scaled;         // this frame's normalised density scores, as `top`
    std::vector<int16> library;        // the library's own scores, when compared
    int featureLength = 0, widest = 0; // all streams' dimensions, and the most of one stream's

    size_t at(int codebook, int stream) const {
        return (static_cast<size_t>(codebook) * model->gaussians->streams + stream) * model->top;
    }

    // Per codebook and stream, each dimension's means and variances of every density side by side.
    std::vector<Cepstrum> meansAcross, varsAcross;
    std::vector<Cepstrum> distances; // a codebook's densities' scores for one stream's features

    size_t across(int codebook, int stream) const {
        const Gaussians& g = *model->gaussians;
        return (static_cast<size_t>(codebook) * g.streams + stream) * static_cast<size_t>(widest) *
               static_cast<size_t>(g.densities);
    }

    void laySideBySide() {
        const Gaussians& g = *model->gaussians;
        meansAcross.resize(across(g.codebooks, 0));
        varsAcross.resize(meansAcross.size());
        for (int cb = 0; cb < g.codebooks; ++cb)
            for (int stream = 0; stream < g.streams; ++stream) {
                const int length = g.streamLength[stream];
                for (int cw = 0; cw < g.densities; ++cw)
                    for (int j = 0; j < length; ++j) {
                        const size_t to = across(cb, stream) + static_cast<size_t>(j) * g.densities + cw;
                        meansAcross[to] = g.mean[cb][stream][0][cw * length + j];
                        varsAcross[to] = g.var[cb][stream][0][cw * length + j];
                    }
            }
        distances.resize(static_cast<size_t>(g.densities));
    }

    // The codebook's top densities for the stream's features `z`, as the library finds them: the last ones
    // rescored and sorted, then every density, in order, that scores at least the worst kept put in its
    // place. Every density's score is computed whole here, dimension after dimension as the library does,
    // many densities at once; the library gives up on one once it falls below the worst kept, which it only
    // does where its whole score would.
    void findTop(int codebook, int stream, const Cepstrum* z, Density* top) {
        const Gaussians& g = *model->gaussians;
        const int length = g.streamLength[stream], n = model->top, densities = g.densities;
        Cepstrum* d = distances.data();
        std::copy(g.det[codebook][stream], g.det[codebook][stream] + densities, d);
        const Cepstrum* means = meansAcross.data() + across(codebook, stream);
        const Cepstrum* vars = varsAcross.data() + across(codebook, stream);
        int cw = 0;
        for (; cw + lanes <= densities; cw += lanes) {
            Lanes sum;
            std::memcpy(&sum, d + cw, sizeof sum);
            for (int j = 0; j < length; ++j) {
                Lanes mean, var;
                std::memcpy(&mean, means + static_cast<size_t>(j) * densities + cw, sizeof mean);
                std::memcpy(&var, vars + static_cast<size_t>(j) * densities + cw, sizeof var);
                const Lanes diff = z[j] - mean;
                const Lanes squared = diff * diff;
                const Lanes term = squared * var;
                sum = sum - term;
            }
            std::memcpy(d + cw, &sum, sizeof sum);
        }
        for (; cw < densities; ++cw)
            for (int j = 0; j < length; ++j) {
                const Cepstrum diff = z[j] - means[static_cast<size_t>(j) * densities + cw];
                const Cepstrum squared = diff * diff;
                const Cepstrum term = squared * vars[static_cast<size_t>(j) * densities + cw];
                d[cw] = d[cw] - term;
            }
        for (int i = 0; i < n; ++i) {
            const int32 score = static_cast<int32>(d[top[i].codeword]);
            top[i].score = score;
            const Density moving = top[i];
            int j = i - 1;
            for (; j >= 0 && score > top[j].score; --j)
                top[j + 1] = top[j];
            top[j + 1] = moving;
        }
        Density* worst = top + n - 1;
        for (int32 cw = 0; cw < densities; ++cw) {
            if (d[cw] < static_cast<Cepstrum>(worst->score)) continue;
            bool there = false;
            for (int i = 0; i < n && !there; ++i)
                there = top[i].codeword == cw;
            if (there) continue;
            const int32 score = static_cast<int32>(d[cw]);
            Density* place = worst - 1;
            for (; place >= top && score >= place->score; --place)
                place[1] = place[0];
            ++place;
            place->codeword = cw;
            place->score = score;
        }
    }

    // The frame `index`'s entry for these features, emptied where it held other ones.
    Frame& frameFor(int32 index, Cepstrum** features) {
        if (static_cast<size_t>(index) >= frames.size()) frames.resize(static_cast<size_t>(index) + 1);
        Frame& frame = frames[static_cast<size_t>(index)];
        const Gaussians& g = *model->gaussians;
        bool same = frame.features.size() == static_cast<size_t>(featureLength);
        for (int stream = 0, offset = 0; same && stream < g.streams; offset += g.streamLength[stream++])
            same = std::memcmp(frame.features.data() + offset, features[stream],
                               sizeof(Cepstrum) * static_cast<size_t>(g.streamLength[stream])) == 0;
        if (!same) {
            frame.features.resize(static_cast<size_t>(featureLength));
            for (int stream = 0, offset = 0; stream < g.streams; offset += g.streamLength[stream++])
                std::memcpy(frame.features.data() + offset, features[stream],
                            sizeof(Cepstrum) * static_cast<size_t>(g.streamLength[stream]));
            frame.known.assign(static_cast<size_t>(g.codebooks), 0);
            frame.top.resize(lastTop.size());
        }
        return frame;
    }

    // As the library's ptm_mgau_frame_eval, the codebooks' top densities taken from the frame's entry.
    void score(int16* senoneScores, const uint8* senoneActive, int32 activeCount, Cepstrum** features,
               int32 index, bool all) {
        const Gaussians& g = *model->gaussians;
        const int n = model->top;
        active.assign(static_cast<size_t>(g.codebooks), all ? 1 : 0);
        if (!all)
            for (int32 i = 0, senone = 0; i < activeCount; ++i) {
                senone += senoneActive[i];
                active[model->codebookOf[senone]] = 1;
            }
        Frame& frame = frameFor(index, features);
        for (int cb = 0; cb < g.codebooks; ++cb) {
            if (!active[static_cast<size_t>(cb)]) continue;
            if (frame.known[static_cast<size_t>(cb)]) {
                // Where the next frame's search for this codebook begins, as after finding them here.
                const auto first = frame.top.begin() + static_cast<ptrdiff_t>(at(cb, 0));
                std::copy(first, first + static_cast<ptrdiff_t>(g.streams * n),
                          lastTop.begin() + static_cast<ptrdiff_t>(at(cb, 0)));
                continue;
            }
            for (int stream = 0; stream < g.streams; ++stream) {
                Density* top = lastTop.data() + at(cb, stream);
                findTop(cb, stream, features[stream], top);
                std::copy(top, top + n, frame.top.begin() + static_cast<ptrdiff_t>(at(cb, stream)));
            }
            frame.known[static_cast<size_t>(cb)] = 1;
        }
        // Normalised per stream over the active codebooks' best, and clamped.
        scaled.resize(frame.top.size());
        for (int stream = 0; stream < g.streams; ++stream) {
            int32 norm = worstScore;
            for (int cb = 0; cb < g.codebooks; ++cb)
                if (active[static_cast<size_t>(cb)])
                    norm = std::max(norm, frame.top[at(cb, stream)].score >> scoreShift);
            for (int cb = 0; cb < g.codebooks; ++cb) {
                if (!active[static_cast<size_t>(cb)]) continue;
                for (int k = 0; k < n; ++k) {
                    const size_t i = at(cb, stream) + static_cast<size_t>(k);
                    scaled[i] = std::min(-((frame.top[i].score >> scoreShift) - norm), worstDensity);
                }
            }
        }
        const uint8* addTable = static_cast<const uint8*>(LOGMATH_TABLE(model->lmath8)->table);
        std::memset(senoneScores, 0, static_cast<size_t>(model->senones) * sizeof(int16));
        const int32 count = all ? model->senones : activeCount;
        int best = 0x7fffffff;
        for (int32 i = 0, senone = 0; i < count; ++i) {
            senone = all ? i : senone + senoneActive[i];
            const int cb = model->codebookOf[senone];
            int total = 0;
            for (int stream = 0; stream < g.streams; ++stream) {
                const size_t first = at(cb, stream);
                int density = 0;
                for (int k = 0; k < n; ++k) {
                    const int32 cw = frame.top[first + static_cast<size_t>(k)].codeword;
                    int weight;
                    if (model->weightBook) {
                        int packed = model->weights[stream][cw][senone / 2];
                        packed = (packed & 1) ? packed >> 4 : packed & 0x0f;
                        weight = model->weightBook[packed];
                    } else {
                        weight = model->weights[stream][cw][senone];
                    }
                    const int value = weight + scaled[first + static_cast<size_t>(k)];
                    if (k == 0)
                        density = value;
                    else
                        density = density > value ? value - addTable[density - value]
                                                  : density - addTable[value - density];
                }
                total += density;
            }
            if (total < best) best = total;
            senoneScores[senone] = static_cast<int16>(total);
        }
        for (int32 i = 0; i < model->senones; ++i)
            senoneScores[i] = static_cast<int16>(senoneScores[i] - best);
    }
};

std::mutex scorersLock;
std::map<const Mgau*, std::unique_ptr<Scorer>> scorers;
std::atomic<bool> comparing{false};
std::atomic<long> framesChecked{0}, mismatches{0};

Scorer* scorerOf(const Mgau* mgau) {
    std::lock_guard guard(scorersLock);
    auto found = scorers.find(mgau);
    return found == scorers.end() ? nullptr : found->second.get();
}

int sharedFrameEval(Mgau* mgau, int16* senoneScores, uint8* senoneActive, int32 activeCount,
                    Cepstrum** features, int32 frame, int32 all) {
    Scorer* scorer = scorerOf(mgau);
    if (!comparing) {
        scorer->score(senoneScores, senoneActive, activeCount, features, frame, all != 0);
        return 0;
    }
    ptm_mgau_frame_eval(mgau, senoneScores, senoneActive, activeCount, features, frame, all);
    scorer->library.assign(senoneScores, senoneScores + scorer->model->senones);
    scorer->score(senoneScores, senoneActive, activeCount, features, frame, all != 0);
    long differing = 0;
    for (int32 i = 0; i < scorer->model->senones; ++i)
        differing += senoneScores[i] != scorer->library[static_cast<size_t>(i)];
    ++framesChecked;
    if (differing) mismatches += differing;
    std::copy(scorer->library.begin(), scorer->library.end(), senoneScores);
    return 0;
}

// A speaker's transform moves the model's means: laid side by side again, and no frame kept.
int sharedTransform(Mgau* mgau, void* transform) {
    Scorer* scorer = scorerOf(mgau);
    const int done = scorer->original.transform(mgau, transform);
    scorer->laySideBySide();
    scorer->frames.clear();
    return done;
}

// The library frees the model: its scorer goes first, lest another model at the same address find it.
void sharedRelease(Mgau* mgau) {
    auto release = scorerOf(mgau)->original.release;
    {
        std::lock_guard guard(scorersLock);
        scorers.erase(mgau);
    }
    release(mgau);
}

} // namespace

bool shareGaussianScores(ps_decoder_s* ps) {
    if (!ps) return false;
    auto* head = reinterpret_cast<DecoderHead*>(ps);
    if (head->config != ps_get_config(ps) || head->lmath != ps_get_logmath(ps) || !head->acoustic)
        return false;
    AcousticModel* acoustic = head->acoustic;
    if (acoustic->fe != ps_get_fe(ps) || acoustic->features != ps_get_feat(ps) || !acoustic->mgau)
        return false;
    Mgau* mgau = acoustic->mgau;
    if (scorerOf(mgau)) return true;
    if (!mgau->functions || mgau->functions->frameEval != &ptm_mgau_frame_eval) return false;
    auto* model = reinterpret_cast<TiedMixtures*>(mgau);
    const Gaussians* g = model->gaussians;
    if (!g || model->config != head->config || g->codebooks < 1 || g->codebooks > 256 || g->streams < 1 ||
        g->streams > 8 || g->densities < 1 || model->top < 1 || model->top > g->densities ||
        model->downsampling != 1 || model->senones < 1 || !model->codebookOf || !model->weights ||
        !model->lmath8)
        return false;
    if (cmd_ln_int32_r(head->config, "-topn") != model->top) return false;
    const logadd_t* table = LOGMATH_TABLE(model->lmath8);
    if (!table->table || table->width != 1 || table->table_size < 256) return false;
    auto scorer = std::make_unique<Scorer>();
    scorer->model = model;
    for (int stream = 0; stream < g->streams; ++stream) {
        scorer->featureLength += g->streamLength[stream];
        scorer->widest = std::max(scorer->widest, g->streamLength[stream]);
    }
    if (scorer->featureLength != static_cast<int>(feat_dimension(ps_get_feat(ps)))) return false;
    scorer->laySideBySide();
    scorer->lastTop.resize(static_cast<size_t>(g->codebooks) * g->streams * model->top);
    for (size_t i = 0; i < scorer->lastTop.size(); ++i)
        scorer->lastTop[i] = {static_cast<int32>(i % static_cast<size_t>(model->top)), 0};
    scorer->original = scorer->functions = *mgau->functions;
    scorer->functions.frameEval = &sharedFrameEval;
    scorer->functions.transform = &sharedTransform;
    scorer->functions.release = &sharedRelease;
    mgau->functions = &scorer->functions;
    std::lock_guard guard(scorersLock);
    scorers[mgau] = std::move(scorer);
    return true;
}

void checkGaussianScores(bool on) {
    comparing = on;
}

GaussianCheck gaussianScoresChecked() {
    return {framesChecked.load(), mismatches.load()};
}

} // namespace vellorin
