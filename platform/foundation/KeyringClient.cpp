/*
 * Reads, writes and removes text secrets in the session's Secret Service while bounding how long a
 * caller waits. The libsecret calls block, so each operation passes its work to runTimed, which
 * runs it on a separate thread and brings back an Outcome; the public methods turn that into a
 * Result or an optional Error. A client exists only after the probe in connect has succeeded, and
 * it keeps nothing but its time limit. Without FW_HAVE_LIBSECRET, connect gives no client and the
 * other methods do nothing.
 */
#include "platform/foundation/KeyringClient.h"

#include <cstdlib>

#ifdef FW_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#endif

namespace fnd {

#ifdef FW_HAVE_LIBSECRET

namespace {

constexpr const char* kKeyringDomain = "SecretStoreErrorDomain";

const SecretSchema* schema() {
    // Built once on first use; a static local is initialised safely even when several worker
    // threads arrive together. The two attribute names must match those passed to each lookup,
    // store and clear, and the schema name takes part in matching, so changing it would hide items
    // already stored.
    static const SecretSchema* shared =
        secret_schema_new("org.flowwallet.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return shared;
}

// What a worker brings back. ok with an empty value means the call worked but found nothing;
// failure is filled in only when ok is false.
struct Outcome {
    bool ok { false };
    std::optional<std::string> value;
    std::string failure; // never holds a secret
};

// Takes ownership of the error and frees it after copying its message. A null error is accepted
// and gives "unknown failure".
Outcome failed(GError* error) {
    Outcome outcome;
    outcome.failure = error && error->message ? error->message : "unknown failure";
    if (error) {
        g_error_free(error);
    }
    return outcome;
}

// Runs `call` on a thread of its own and waits at most `timeoutSeconds`. On time-out the
// call is cancelled and left to finish on its own; its thread keeps the shared state alive.
Outcome runTimed(double timeoutSeconds, std::function<Outcome(GCancellable*)> call) {
    // Shared by the waiting caller and the worker, and destroyed by whichever lets go last, so the
    // cancellable outlives a call that timed out.
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done { false };
        Outcome outcome;
        GCancellable* cancellable { g_cancellable_new() };
        ~State() { g_object_unref(cancellable); }
    };
    auto state = std::make_shared<State>();
    // The thread is detached, so `call` may still run after the caller has returned: it must
    // capture by value, never by reference to the caller's locals.
    std::thread([state, call = std::move(call)] {
        // Runs without the mutex held; otherwise the waiter could not wake at its time limit.
        Outcome outcome = call(state->cancellable);
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(outcome);
        state->done = true;
        state->finished.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wake-ups.
    if (!state->finished.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return state->done; })) {
        // Cancelling only asks the call to stop. A store or clear that timed out may therefore
        // still have taken effect.
        g_cancellable_cancel(state->cancellable);
        Outcome outcome;
        outcome.failure = "the keyring did not answer in time";
        return outcome;
    }
    return std::move(state->outcome);
}

// Joins the operation and the cause, as in "cannot read from the keyring: the keyring did not
// answer in time". Every failure has code 2, so only the text tells a time-out from a refusal.
Error keyringError(const std::string& what, const Outcome& outcome) {
    return Error::make(kKeyringDomain, 2, what + ": " + outcome.failure);
}

} // namespace

std::unique_ptr<KeyringClient> KeyringClient::connect(double timeoutSeconds) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty address counts as unset. Returning here also avoids starting a thread and leaving
    // GLib to find or launch a bus itself.
    if (!address || !*address) {
        return nullptr;
    }
    // The whole probe shares one time limit: with 2 seconds, a bus connection that takes 1.5
    // leaves 0.5 for the two steps after it.
    Outcome probe = runTimed(timeoutSeconds, [](GCancellable* cancellable) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
        if (!bus) {
            return failed(error);
        }
        // Only a running service counts: starting one could take long or ask the user.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
        // The call was synchronous, so the connection can be released before the reply is checked,
        // which covers both paths.
        g_object_unref(bus);
        if (!reply) {
            return failed(error);
        }
        // Must be a gboolean, not a bool: g_variant_get writes an int-sized value for "b".
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (!owned) {
            Outcome outcome;
            outcome.failure = "no Secret Service on the session bus";
            return outcome;
        }
        // A lookup of a pair that is never stored proves that the service answers.
        gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", "flowwallet.probe",
                                                    "account", "probe", nullptr);
        if (secret) {
            secret_password_free(secret);
        }
        if (error) {
            return failed(error);
        }
        Outcome outcome;
        outcome.ok = true;
        return outcome;
    });
    if (!probe.ok) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<KeyringClient>(new KeyringClient(timeoutSeconds));
}

KeyringClient::~KeyringClient() = default;

Result<std::optional<std::string>> KeyringClient::lookup(const std::string& service, const std::string& account) {
    Outcome outcome = runTimed(m_timeoutSeconds, [service, account](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", service.c_str(),
                                                    "account", account.c_str(), nullptr);
        // The error decides, not the secret: a null secret without an error means that no item
        // matches, which is a success with no value.
        if (error) {
            return failed(error);
        }
        Outcome found;
        found.ok = true;
        if (secret) {
            found.value = std::string(secret);
            secret_password_free(secret);
        }
        return found;
    });
    if (!outcome.ok) {
        return keyringError("cannot read from the keyring", outcome);
    }
    return outcome.value;
}

std::optional<Error> KeyringClient::store(const std::string& service, const std::string& account,
                                          const std::string& secret) {
    // The label is only for display in keyring tools; items are found by their service and account
    // attributes. Storing the same pair again replaces the earlier secret.
    std::string label = "flowwallet " + service + " " + account;
    Outcome outcome = runTimed(m_timeoutSeconds, [service, account, secret, label](GCancellable* cancellable) {
        GError* error = nullptr;
        gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
                                       &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (!stored || error) {
            return failed(error);
        }
        Outcome done;
        done.ok = true;
        return done;
    });
    if (!outcome.ok) {
        return keyringError("cannot write to the keyring", outcome);
    }
    return std::nullopt;
}

std::optional<Error> KeyringClient::clear(const std::string& service, const std::string& account) {
    Outcome outcome = runTimed(m_timeoutSeconds, [service, account](GCancellable* cancellable) {
        GError* error = nullptr;
        // FALSE without an error only means there was nothing to remove.
        secret_password_clear_sync(schema(), cancellable, &error, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        if (error) {
            return failed(error);
        }
        Outcome done;
        done.ok = true;
        return done;
    });
    if (!outcome.ok) {
        return keyringError("cannot remove from the keyring", outcome);
    }
    return std::nullopt;
}

#else // no libsecret in this build: the file backend serves alone

// No client can be made in this build, since connect is the only maker; the methods below just
// satisfy the class declaration.
std::unique_ptr<KeyringClient> KeyringClient::connect(double) {
    return nullptr;
}

KeyringClient::~KeyringClient() = default;

Result<std::optional<std::string>> KeyringClient::lookup(const std::string&, const std::string&) {
    return std::optional<std::string>();
}

std::optional<Error> KeyringClient::store(const std::string&, const std::string&, const std::string&) {
    return std::nullopt;
}

std::optional<Error> KeyringClient::clear(const std::string&, const std::string&) {
    return std::nullopt;
}

#endif

} // namespace fnd
