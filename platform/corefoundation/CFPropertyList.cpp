/*
 * Converts property lists between libplist's node tree and the reference-counted objects of
 * CFCollections.h. Reading parses XML into a tree, has fromNode copy it recursively into objects,
 * then frees the tree; writing has toNode build a tree from the objects, prints it as XML and
 * frees it. Both walkers return null for a value they can't convert, and that null passes up
 * through each enclosing container, so a caller gets a complete result or nothing. Objects
 * returned to callers carry one reference that the caller must release.
 */
#include "platform/corefoundation/CFPropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>

namespace {

// Bounds the recursion of both walkers and so their stack use. The root is depth 0, so a value at
// depth 64 still converts and one at 65 makes the whole conversion return null.
constexpr int kMaxDepth = 64;  // untrusted files: nesting beyond this is refused

CFTypeRef fromNode(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        CFStringRef s = CFStringCreateWithStdString(text ? text : "");
        std::free(text);
        return s;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
        std::free(bytes);
        return d;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        int64_t i = static_cast<int64_t>(v);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        // The booleans are shared constants, so a reference is added here; without it the caller's
        // release would take away one it never received.
        return CFRetain(v ? kCFBooleanTrue : kCFBooleanFalse);
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFTypeRef item = fromNode(plist_array_get_item(node, i), depth + 1);
            // One bad item drops the whole array, and with it the array's references to the items
            // added so far.
            if (!item) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, item);
            // The array has taken its own reference, so the one from fromNode is given back.
            CFRelease(item);
        }
        return array;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (ok) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key is how libplist marks the end of the iteration, so an empty dictionary
            // leaves here on the first pass.
            if (!key)
                break;
            CFTypeRef item = fromNode(value, depth + 1);
            CFStringRef keyString = CFStringCreateWithStdString(key);
            std::free(key);
            // A failed value only clears ok, so the key string is still released and the iterator
            // freed before the partial dictionary is dropped. CFRelease ignores the null item.
            if (item)
                CFDictionarySetValue(dict, keyString, item);
            else
                ok = false;
            CFRelease(keyString);
            CFRelease(item);
        }
        std::free(it);
        if (!ok) {
            CFRelease(dict);
            return nullptr;
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// Mirror of fromNode: the returned node belongs to the caller until it is added to a parent, which
// then owns it. Freeing a parent on failure therefore frees the children already attached, and the
// failed item, being null, needs nothing.
plist_t toNode(CFTypeRef object, int depth)
{
    if (!object || depth > kMaxDepth)
        return nullptr;
    switch (CFGetTypeID(object)) {
    case kCFTypeIDString:
        return plist_new_string(static_cast<CFStringRef>(object)->utf8.c_str());
    case kCFTypeIDData: {
        auto d = static_cast<CFDataRef>(object);
        return plist_new_data(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size());
    }
    case kCFTypeIDNumber: {
        auto n = static_cast<CFNumberRef>(object);
        if (n->isReal)
            return plist_new_real(n->real);
        return plist_new_uint(static_cast<uint64_t>(n->integer));
    }
    case kCFTypeIDBoolean:
        return plist_new_bool(static_cast<CFBooleanRef>(object)->value ? 1 : 0);
    case kCFTypeIDArray: {
        auto a = static_cast<CFArrayRef>(object);
        if (!a->retainsValues)
            return nullptr;  // plain pointers are not property-list values
        plist_t node = plist_new_array();
        for (const void* v : a->values) {
            plist_t item = toNode(static_cast<CFTypeRef>(v), depth + 1);
            if (!item) {
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, item);
        }
        return node;
    }
    case kCFTypeIDDictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, value] : static_cast<CFDictionaryRef>(object)->entries) {
            plist_t item = toNode(value, depth + 1);
            if (!item) {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key->utf8.c_str(), item);
        }
        return node;
    }
    default:
        return nullptr;
    }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error)
{
    if (error)
        *error = nullptr;
    // plist_from_xml takes a 32-bit length, so larger data is refused before the cast could cut it
    // short.
    if (!data || data->bytes.empty() || data->bytes.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    plist_t root = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(data->bytes.data()), static_cast<uint32_t>(data->bytes.size()),
                   &root);
    if (!root)
        return nullptr;
    CFTypeRef result = fromNode(root, 0);
    plist_free(root);
    // Written only on success; after a null result the caller's variable keeps its old value.
    if (result && format)
        *format = kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef list, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef* error)
{
    if (error)
        *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0)
        return nullptr;
    plist_t node = toNode(list, 0);
    if (!node)
        return nullptr;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    plist_free(node);
    if (!xml)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), static_cast<CFIndex>(length));
    std::free(xml);
    return data;
}
