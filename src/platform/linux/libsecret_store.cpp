/*
 * Reads, writes and erases named secrets in the desktop's default collection through libsecret's
 * blocking calls. Each operation takes the store's mutex, starts a CancelAfter timer, opens the
 * collection and then does its own work, passing the timer's cancellable to the blocking calls.
 * The time limit therefore covers the whole operation: with 5000 ms, an open that takes 3000
 * leaves 2000 for the search. A call that ran out of time is reported differently from one the
 * service refused.
 */
#include "platform/linux/libsecret_store.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <libsecret/secret.h>

#include "platform/linux/glib_handles.h"

namespace korivane {
namespace {

// SECRET_SCHEMA_NONE makes the schema name part of the match, so renaming it would hide items
// already stored. The entry with the null name ends the attribute list.
SecretSchema const CREDENTIAL_SCHEMA = {
    "com.korivane.Credential",
    SECRET_SCHEMA_NONE,
    {
        { "target", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr char const* CONTENT_TYPE = "text/plain";

// A GCancellable that a timer thread cancels when the time limit passes first.
class CancelAfter {
public:
    explicit CancelAfter(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new()), m_timer([this, limit](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              // The predicate is always false, so the wait ends only at the limit or on the stop
              // request sent by the jthread's destructor. Both return false, and stop_requested
              // tells them apart: an operation done after 200 of 5000 ms ends the timer at once
              // and cancels nothing.
              if (!wake.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested())
                  g_cancellable_cancel(m_cancellable.get());
          })
    {}
    // The timer thread keeps `this`, so the object must stay at one address.
    CancelAfter(CancelAfter const&) = delete;
    CancelAfter& operator=(CancelAfter const&) = delete;

    GCancellable* get() const { return m_cancellable.get(); }
    bool fired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

private:
    GObjectPtr<GCancellable> m_cancellable;
    std::jthread m_timer; // declared last: stopped and joined before the cancellable goes
};

GHashTablePtr attributes_for(std::string const& target)
{
    // The final null ends the variadic list of name and value pairs.
    return GHashTablePtr(secret_attributes_build(&CREDENTIAL_SCHEMA, "target", target.c_str(), nullptr));
}

class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds time_limit) : m_time_limit(time_limit) {}

    Result<std::optional<std::string>> read(std::string_view target) override
    {
        // Locked before the timer starts, so waiting for another thread's operation does not use
        // up this one's limit.
        std::lock_guard guard(m_mutex);
        CancelAfter deadline(m_time_limit);
        auto collection = TRY(open_default_collection(deadline));
        auto items = TRY(find_items(collection.get(), std::string(target), deadline));
        // The first match with a loaded secret wins. Having no such item is a normal result, an
        // empty optional, and not an error.
        for (GList* node = items.get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(secret_item_get_secret(item),
                                                                              &secret_value_unref);
            if (!value)
                continue;
            gsize length = 0;
            gchar const* bytes = secret_value_get(value.get(), &length);
            // Built from the length, so a secret holding zero bytes is not cut short.
            return std::optional<std::string>(std::string(bytes, length));
        }
        return std::optional<std::string>();
    }

    Result<void> write(std::string_view target, std::string_view value) override
    {
        std::lock_guard guard(m_mutex);
        CancelAfter deadline(m_time_limit);
        auto collection = TRY(open_default_collection(deadline));
        std::string const name(target);
        auto attributes = attributes_for(name);
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), CONTENT_TYPE),
            &secret_value_unref);
        GErrorOut error;
        // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes, so writing a
        // target twice does not leave two items. The target also serves as the item's visible
        // label.
        GObjectPtr<SecretItem> item(
            secret_item_create_sync(collection.get(), &CREDENTIAL_SCHEMA, attributes.get(), name.c_str(),
                                    secret.get(), SECRET_ITEM_CREATE_REPLACE, deadline.get(), error.out()));
        if (!item)
            return failure("storing the secret failed", error, deadline);
        return {};
    }

    Result<bool> erase(std::string_view target) override
    {
        std::lock_guard guard(m_mutex);
        CancelAfter deadline(m_time_limit);
        auto collection = TRY(open_default_collection(deadline));
        auto items = TRY(find_items(collection.get(), std::string(target), deadline));
        bool deleted = false;
        // Deletes every match found, not just the first. A failure partway returns the error while
        // the items before it stay deleted; with no match the result is false.
        for (GList* node = items.get(); node; node = node->next) {
            GErrorOut error;
            if (!secret_item_delete_sync(SECRET_ITEM(node->data), deadline.get(), error.out()))
                return failure("deleting the secret failed", error, deadline);
            deleted = true;
        }
        return deleted;
    }

private:
    std::unexpected<Error> failure(std::string what, GErrorOut const& error,
                                   CancelAfter const& deadline) const
    {
        // Checked first because a cancelled call also fills in a GError, whose text would speak of
        // a cancellation and not of the time limit.
        if (deadline.fired())
            return fail("{}: the secret service did not answer within {} ms", what, m_time_limit.count());
        return std::unexpected(Error(std::move(what)).with_cause(std::string(error.message())));
    }

    Result<GObjectPtr<SecretCollection>> open_default_collection(CancelAfter const& deadline) const
    {
        GErrorOut error;
        GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), error.out()));
        if (!service)
            return failure("the secret service is not available", error, deadline);
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), error.out()));
        // A null collection has two meanings: with an error the lookup failed, without one no
        // collection carries the default alias.
        if (!collection) {
            if (error)
                return failure("the secret service's default collection cannot be opened", error, deadline);
            return fail("the secret service has no default collection");
        }
        if (secret_collection_get_locked(collection.get()))
            return fail("the secret service's default collection is locked");
        return collection;
    }

    Result<GObjectListPtr> find_items(SecretCollection* collection, std::string const& target,
                                      CancelAfter const& deadline) const
    {
        auto attributes = attributes_for(target);
        GErrorOut error;
        // Without SECRET_SEARCH_UNLOCK a locked item is skipped rather than prompted for.
        GObjectListPtr items(secret_collection_search_sync(
            collection, &CREDENTIAL_SCHEMA, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), deadline.get(),
            error.out()));
        // The error decides, not the list: an empty GList is itself null, so a null result may
        // simply mean that nothing matched.
        if (error)
            return failure("searching the secret service failed", error, deadline);
        return items;
    }

    std::chrono::milliseconds m_time_limit;
    // libsecret objects are shared between threads through the service singleton; one call at a
    // time keeps their internal state simple to reason about.
    std::mutex m_mutex;
};

} // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds time_limit)
{
    return std::make_unique<LibsecretStore>(time_limit);
}

} // namespace korivane
