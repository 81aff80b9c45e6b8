#pragma once

#include "app/MetricsServer.h"
#include "support/PlayingEntry.h"

#include <memory>
#include <optional>

namespace testsupport
{
    /** Two sources: one with every reading, stream health and an alarm, behind a URL with
        secrets in it; one without any reading, a device with a hostile name. */
    MetricsSnapshot sampleSnapshot()
    {
        MetricsSnapshot snapshot;
        snapshot.utcMs = 1780000000250;

        auto full = testsupport::playingEntry (1, "http://user:pass@127.0.0.1:8000/live.m3u8?key=secret", -23.5, 3);
        full.status.alarms.set (AlarmKind::loudness);

        MetricsSnapshot::Entry empty;
        empty.number = 2;
        empty.description = SourceDescription::device ("Mic \"A\" \\ B\nC");
        empty.target = LoudnessTarget::of (LoudnessTarget::Preset::atscA85);
        empty.watchedAlarms.set (AlarmKind::silence);

        snapshot.sources = { full, empty };
        return snapshot;
    }

    /** A metrics server on an ephemeral port of 127.0.0.1 that answers with the sample snapshot. */
    struct ServedSample
    {
        explicit ServedSample (std::optional<MetricsToken> token = std::nullopt,
                               int requestTimeoutMs = MetricsServer::defaultRequestTimeoutMs)
            : server ({ MetricsAddress { MetricsAddress::loopbackHost, 0 }, std::move (token), requestTimeoutMs })
        {
            server.publish (std::make_shared<const MetricsSnapshot> (snapshot));
            started = server.start();
        }

        bool isServing() const   { return started.outcome == MetricsServer::Outcome::serving && server.getPort() > 0; }

        const MetricsSnapshot snapshot = sampleSnapshot();
        MetricsServer server;
        MetricsServer::Started started;
    };

}
