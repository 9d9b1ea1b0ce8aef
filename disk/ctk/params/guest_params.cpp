/*
 * Reads and writes the parameter kinds for mounted devices, native guest dumps and EBS snapshots.
 * The first two map attributes directly to fields. The EBS kind is a wrapper: a number selects the
 * child element name, and an inner object, reached through the common base pointer, writes that
 * child's attributes. Loading goes the other way, from the child's name to both the number and the
 * inner type.
 */
#include "disk/ctk/params/guest_params.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace disklib::ctk::spec {

// There is no try block here or in the matching Save, so an error from the node reaches the caller
// without a message naming this kind.
boost::shared_ptr<CMountedDeviceCtkParams> CMountedDeviceCtkParams::Load(const xmlpp::CXmlNode& node) {
    const guid::guid_t sessionId = node.GetAttributeGuid("MountSessionId");
    const std::string objectPath = node.GetAttribute("ObjectPath");
    const int32_t from = node.GetAttributeInt32("GenerationFrom");
    const int32_t to = node.GetAttributeInt32("GenerationTo");
    return boost::make_shared<CMountedDeviceCtkParams>(sessionId, objectPath, from, to);
}

void CMountedDeviceCtkParams::Save(const xmlpp::CXmlNode& node) const {
    node.SetAttributeGuid("MountSessionId", m_mountSessionId);
    node.SetAttribute("ObjectPath", m_objectPath);
    node.SetAttributeInt32("GenerationFrom", m_generationFrom);
    node.SetAttributeInt32("GenerationTo", m_generationTo);
}

boost::shared_ptr<CNativeGuestCtkParams> CNativeGuestCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        return boost::make_shared<CNativeGuestCtkParams>(node.GetAttribute("DumpPath"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize Native Guest Change Tracking specification.", e);
    }
}

void CNativeGuestCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        node.SetAttribute("DumpPath", m_dumpPath);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize Native Guest Change Tracking specification.", e);
    }
}

// This class has no loader of its own. CEbsCtkParams::Load reads these attributes, so a renamed
// attribute must change there too.
void CEbsCtkChangeParams::Save(const xmlpp::CXmlNode& node) const {
    node.SetAttribute("PreviousSnapshotId", m_previousSnapshotId);
    node.SetAttribute("CurrentSnapshotId", m_currentSnapshotId);
}

void CEbsCtkSparseParams::Save(const xmlpp::CXmlNode& node) const {
    node.SetAttribute("CurrentSnapshotId", m_currentSnapshotId);
}

// The test is on the actual type of the inner object, not on m_kind. Casting an empty pointer
// gives an empty pointer, so missing inner parameters end in the same exception.
boost::shared_ptr<CEbsCtkChangeParams> CEbsCtkParams::GetChangeParams() const {
    auto params = boost::dynamic_pointer_cast<CEbsCtkChangeParams>(m_params);
    if (!params) throw exc::runtime_exc_t("EBS ctk param type mismatch");
    return params;
}

boost::shared_ptr<CEbsCtkSparseParams> CEbsCtkParams::GetSparseParams() const {
    auto params = boost::dynamic_pointer_cast<CEbsCtkSparseParams>(m_params);
    if (!params) throw exc::runtime_exc_t("EBS ctk param type mismatch");
    return params;
}

boost::shared_ptr<CEbsCtkParams> CEbsCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        // Only the first child element is looked at; later siblings are ignored. Its name is
        // matched with letter case.
        const xmlpp::CXmlNode child = node.GetFirstChildElement();
        if (child.IsNull()) throw exc::runtime_exc_t("Invalid child EBS spec node");
        const std::string name = child.GetName();
        if (name == "ctk") {
            const std::string current = child.GetAttribute("CurrentSnapshotId");
            const std::string previous = child.GetAttribute("PreviousSnapshotId");
            // The constructor takes the previous snapshot first. Both arguments are strings, so
            // the compiler would accept them swapped.
            return boost::make_shared<CEbsCtkParams>(
                boost::make_shared<CEbsCtkChangeParams>(previous, current), kChanges);
        }
        if (name == "sparse")
            return boost::make_shared<CEbsCtkParams>(
                boost::make_shared<CEbsCtkSparseParams>(child.GetAttribute("CurrentSnapshotId")), kSparse);
        throw exc::runtime_exc_t("Unexpected child EBS spec node");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize AWS EBS Change Tracking specification.", e);
    }
}

void CEbsCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        // The name is settled and the inner pointer checked before a child is added, so a refused
        // kind leaves no empty child in the node.
        const char* childName = nullptr;
        if (m_kind == kChanges)
            childName = "ctk";
        else if (m_kind == kSparse)
            childName = "sparse";
        else
            throw exc::runtime_exc_t("Unexpected type EBS spec node");
        // A kind whose inner parameters are missing has nothing to write: refuse it instead of
        // following an empty pointer.
        if (!m_params) throw exc::runtime_exc_t("EBS ctk param type mismatch");
        // m_kind chose the element name, but the inner object's type decides which attributes are
        // written. The constructor does not compare the two, so whoever calls it has to pass a
        // matching pair, as Load does.
        m_params->Save(node.AddChildElement(childName));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize AWS EBS Change Tracking specification.", e);
    }
}

}  // namespace disklib::ctk::spec
