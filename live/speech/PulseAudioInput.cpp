// Capture from the sound server's default source through libpulse's
// threaded main loop: buffers arrive on the loop's thread in blocks of 2048
// frames of 32-bit floats. Works with PulseAudio and with PipeWire's
// PulseAudio service. Every query is a round trip that fails at once when no
// server answers, so nothing here sleeps on the caller's thread. A watch of
// the server's default devices runs on a loop of its own.
#include "live/speech/AudioInput.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <mutex>
#include <string>

namespace vellorin {

namespace {

const char* applicationName = "Veruduva";

// A connected context on a running threaded main loop; none when no server
// answers.
class Connection {
public:
    // Blocks until the context is ready or has failed. An early return leaves `ready` false, and
    // the destructor releases whatever had been created by then.
    Connection() {
        loop = pa_threaded_mainloop_new();
        if (!loop) return;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), applicationName, properties);
        pa_proplist_free(properties);
        if (!context) return;
        pa_context_set_state_callback(context, &Connection::stateChanged, loop);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        // Locked before the thread starts, so no state change can slip in between reading the
        // state and waiting for the next one. The wait below gives up the lock while it sleeps.
        pa_threaded_mainloop_lock(loop);
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_unlock(loop);
            return;
        }
        started = true;
        while (true) {
            auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop);
        }
        pa_threaded_mainloop_unlock(loop);
    }

    // The thread is stopped first, and without the lock, because stopping joins it. After that
    // nothing else uses the context, so it can be taken down unlocked.
    ~Connection() {
        if (started) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    bool ready = false;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    struct SourceAnswer {
        pa_threaded_mainloop* loop;
        bool done = false;
        std::optional<AudioFormat> format;
    };

    // The default source's format, none when there is no source.
    std::optional<AudioFormat> defaultSource() {
        if (!ready) return std::nullopt;
        // The answer lives on this stack frame, so the method must not return while the callback
        // can still come.
        SourceAnswer answer{loop, false, std::nullopt};
        pa_threaded_mainloop_lock(loop);
        pa_operation* operation =
            pa_context_get_source_info_by_name(context, "@DEFAULT_SOURCE@", &Connection::sourceInfo, &answer);
        if (operation) {
            // The operation's state is checked as well because a lost connection cancels the query
            // without calling sourceInfo; the context's state change then wakes the wait.
            while (!answer.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
                pa_threaded_mainloop_wait(loop);
            }
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop);
        return answer.format;
    }

private:
    static void stateChanged(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    // Called once with the source and once more with `eol` set and no info. An unknown source or
    // an error gives a nonzero `eol` straight away, so the wait ends and the format stays empty.
    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* answer = static_cast<SourceAnswer*>(data);
        if (info && !answer->format) {
            answer->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
        }
        if (eol) {
            answer->done = true;
            pa_threaded_mainloop_signal(answer->loop, 0);
        }
    }
    bool started = false;
};

// The default sink's and source's names, followed through the server's
// change events; the names are only touched on the loop's thread once the
// subscription runs.
class PulseDefaultsWatch final : public AudioInput::DefaultsWatch {
public:
    explicit PulseDefaultsWatch(std::function<void()> changed) : changed(std::move(changed)) {}

    // False when no server answers.
    bool subscribe() {
        connection = std::make_unique<Connection>();
        if (!connection->ready) return false;
        pa_threaded_mainloop_lock(connection->loop);
        Query first{this, connection->loop, false};
        if (pa_operation* operation = pa_context_get_server_info(connection->context, &PulseDefaultsWatch::initial, &first)) {
            while (!first.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(connection->loop);
            pa_operation_unref(operation);
        }
        pa_context_set_subscribe_callback(connection->context, &PulseDefaultsWatch::event, this);
        if (pa_operation* operation =
                pa_context_subscribe(connection->context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(operation);
        pa_threaded_mainloop_unlock(connection->loop);
        return true;
    }

    ~PulseDefaultsWatch() override {
        if (!connection || !connection->ready) return;
        // The lock has to be released again before the connection goes, since its destructor joins
        // the loop's thread, which may itself be waiting for the lock.
        pa_threaded_mainloop_lock(connection->loop);
        pa_context_set_subscribe_callback(connection->context, nullptr, nullptr);
        pa_threaded_mainloop_unlock(connection->loop);
        connection.reset(); // stops the loop's thread before `changed` goes
    }

private:
    struct Query {
        PulseDefaultsWatch* watch;
        pa_threaded_mainloop* loop;
        bool done;
    };
    // The server may report no default, and a null pointer must not reach std::string's
    // constructor.
    static std::string named(const char* name) { return name ? name : ""; }
    static void initial(pa_context*, const pa_server_info* info, void* data) {
        auto* query = static_cast<Query*>(data);
        if (info) {
            query->watch->sink = named(info->default_sink_name);
            query->watch->source = named(info->default_source_name);
        }
        query->done = true;
        pa_threaded_mainloop_signal(query->loop, 0);
    }
    static void event(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* self) {
        // The type packs the facility and the kind of change together: a changed server is 0x17,
        // and masking with 0x0f leaves 0x07, the server facility.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // The event carries no names, so they are asked for again. Waiting is impossible on the
        // loop's own thread; the answer arrives in `current`.
        if (pa_operation* operation = pa_context_get_server_info(context, &PulseDefaultsWatch::current, self))
            pa_operation_unref(operation);
    }
    // A server event also comes for changes that leave both defaults where they were.
    static void current(pa_context*, const pa_server_info* info, void* self) {
        auto* watch = static_cast<PulseDefaultsWatch*>(self);
        // A failed query keeps the old names, to be compared at the next event.
        if (!info) return;
        std::string sink = named(info->default_sink_name), source = named(info->default_source_name);
        if (sink == watch->sink && source == watch->source) return;
        watch->sink = std::move(sink);
        watch->source = std::move(source);
        // Runs on the loop's thread with its lock held, so the callback must not destroy this
        // watch: that would lock and join the thread from within itself.
        if (watch->changed) watch->changed();
    }

    std::function<void()> changed;
    std::string sink;
    std::string source;
    std::unique_ptr<Connection> connection;
};

// Holds one connection, shared by route and start, and a stream that exists only between start and
// stop. The tap runs on the loop's thread, so it must not call start, stop or isRunning, which
// take the loop's lock.
class PulseAudioInput final : public AudioInput {
public:
    ~PulseAudioInput() override { stop(); }

    Route route() override {
        if (!connection) connection = std::make_unique<Connection>();
        auto format = connection->defaultSource();
        if (!format) {
            connection.reset(); // ask afresh next time
            return {};
        }
        return {*format, *format};
    }

    void start(AudioFormat format, Tap deliver) override {
        // Ends a previous recording and empties `pending`, so samples of two formats never share a
        // block.
        stop();
        if (!connection || !connection->ready) connection = std::make_unique<Connection>();
        if (!connection->ready) throw AudioInputError("no sound server answered");
        // Set before the read callback is installed, because the loop's thread reads both from
        // then on.
        tap = std::move(deliver);
        streamFormat = format;
        pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format.sampleRate),
                                    static_cast<uint8_t>(format.channels)};
        pa_threaded_mainloop_lock(connection->loop);
        stream = pa_stream_new(connection->context, "answer", &sampleFormat, nullptr);
        if (!stream) {
            // Each throw below is preceded by an unlock; a lock left held would stall the loop's
            // thread for good.
            pa_threaded_mainloop_unlock(connection->loop);
            throw AudioInputError("the sound server refused a recording stream");
        }
        pa_stream_set_read_callback(stream, &PulseAudioInput::readable, this);
        pa_stream_set_state_callback(stream, &PulseAudioInput::stateChanged, connection->loop);
        pa_buffer_attr attributes;
        // All bits set makes every field the maximum value, which libpulse reads as "let the
        // server choose". Only the fragment size is then given.
        std::memset(&attributes, 0xff, sizeof attributes);
        // In bytes: 2048 frames of stereo floats are 2048 * 2 * 4 = 16384. The server may still
        // send other sizes, which is why `readable` regroups them.
        attributes.fragsize = static_cast<uint32_t>(blockFrames * format.channels * sizeof(float));
        if (pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            std::string reason = pa_strerror(pa_context_errno(connection->context));
            pa_stream_unref(stream);
            stream = nullptr;
            pa_threaded_mainloop_unlock(connection->loop);
            throw AudioInputError("the sound server refused to record: " + reason);
        }
        // The wait releases the lock, so the tap can receive its first block before start returns.
        while (true) {
            auto state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                std::string reason = pa_strerror(pa_context_errno(connection->context));
                pa_stream_unref(stream);
                stream = nullptr;
                pa_threaded_mainloop_unlock(connection->loop);
                throw AudioInputError("the sound server refused to record: " + reason);
            }
            pa_threaded_mainloop_wait(connection->loop);
        }
        running = true;
        pa_threaded_mainloop_unlock(connection->loop);
    }

    // Does nothing without a stream, so repeated calls are harmless. Samples short of a whole
    // block are dropped, not delivered.
    void stop() override {
        if (!stream || !connection) return;
        pa_threaded_mainloop_lock(connection->loop);
        // With the lock held no callback is running, and once cleared none follows. That is what
        // allows `pending` to be emptied after the unlock.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        running = false;
        pa_threaded_mainloop_unlock(connection->loop);
        pending.clear();
    }

    // `running` only records that start succeeded. The stream or server can fail later, so their
    // present states decide.
    bool isRunning() const override {
        if (!running || !stream || !connection) return false;
        pa_threaded_mainloop_lock(connection->loop);
        bool good = PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
                    PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->context));
        pa_threaded_mainloop_unlock(connection->loop);
        return good;
    }

private:
    static void stateChanged(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // On the main loop's thread: gathers fragments into whole blocks.
    static void readable(pa_stream* stream, size_t, void* self) {
        auto* input = static_cast<PulseAudioInput*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            // Zero bytes means the buffer is empty, and there is no fragment to drop.
            if (bytes == 0) break;
            // Null data with a nonzero size is a hole in the recording. It adds no samples but
            // must still be dropped, or the next peek would return it again.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                input->pending.insert(input->pending.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(stream);
        }
        // Counted in samples, not frames, as channels are interleaved: 2048 stereo frames make
        // 4096.
        size_t block = static_cast<size_t>(blockFrames * input->streamFormat.channels);
        size_t at = 0;
        // With 5000 mono samples pending, two blocks of 2048 go out and 904 stay as the start of
        // the next.
        while (input->pending.size() - at >= block) {
            AudioBuffer buffer{input->streamFormat,
                               std::vector<float>(input->pending.begin() + static_cast<ptrdiff_t>(at),
                                                  input->pending.begin() + static_cast<ptrdiff_t>(at + block))};
            input->tap(buffer);
            at += block;
        }
        input->pending.erase(input->pending.begin(), input->pending.begin() + static_cast<ptrdiff_t>(at));
    }

    std::unique_ptr<Connection> connection;
    pa_stream* stream = nullptr;
    bool running = false;
    Tap tap;
    AudioFormat streamFormat;
    std::vector<float> pending;
};

} // namespace

// Creating an input contacts no server; that waits for route or start.
AudioInput::Factory AudioInput::soundServer() {
    return [] { return std::make_unique<PulseAudioInput>(); };
}

std::unique_ptr<AudioInput::DefaultsWatch> AudioInput::watchDefaults(std::function<void()> changed) {
    auto watch = std::make_unique<PulseDefaultsWatch>(std::move(changed));
    if (!watch->subscribe()) return nullptr;
    return watch;
}

// Uses a connection of its own that closes on return. Access is judged only by whether a server
// answers and has a default source.
AudioInput::Access AudioInput::requestAccess() {
    Connection connection;
    if (!connection.ready) return Access::noServer;
    return connection.defaultSource() ? Access::granted : Access::noSource;
}

} // namespace vellorin
