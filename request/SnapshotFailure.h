#pragma once

// The one failure every stage raises. It carries a fixed message text and nothing else.
class SnapshotFailure {
public:
    explicit SnapshotFailure(const char* message) : fMessage(message) {}
    const char* Message() const { return fMessage; }

private:
    const char* fMessage;
};
