#include "kinematics/urdf_builder.h"

#include "kinematics/file_bytes.h"

#include <urdf_model/model.h>
#include <urdf_parser/urdf_parser.h>

#include <tinyxml.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kin {
namespace {

Transform toTransform(const urdf::Pose& pose)
{
    const Eigen::Quaterniond q(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z);
    return Transform(q.normalized().toRotationMatrix(),
                     Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z));
}

const char* linkNameOf(const TiXmlElement& joint, const char* end)
{
    const TiXmlElement* element = joint.FirstChildElement(end);
    return element ? element->Attribute("link") : nullptr;
}

// Deeper than any body we model (a hand is 5 links deep, an arm about 10); the tree walk below
// recurses once per link, so a far deeper chain would overflow the stack.
constexpr std::size_t kMaxChainLinks = 1000;

// The parser's links own their child links, so joints that lead back to a link make links that
// own themselves: the parser then leaks them (whether it accepts the document or not), and a
// loop reached from the root would recurse without end below. Such a document is refused here,
// read the way the parser reads it, before the parser sees it; so is a link with two parent
// joints, which the parser would silently give the last one, and a chain too deep to walk.
void refuseJointsThatAreNotATree(const TiXmlDocument& document)
{
    const TiXmlElement* robot = document.Error() ? nullptr : document.FirstChildElement("robot");
    if (!robot) {
        return; // the parser refuses it itself
    }
    std::map<std::string, std::string> parentOfLink;
    for (const TiXmlElement* joint = robot->FirstChildElement("joint"); joint;
         joint = joint->NextSiblingElement("joint")) {
        const char* parent = linkNameOf(*joint, "parent");
        const char* child = linkNameOf(*joint, "child");
        if (!parent || !child) {
            continue;
        }
        if (!parentOfLink.emplace(child, parent).second) {
            throw std::runtime_error(std::string("URDF link ") + child + " is the child of more than one joint");
        }
    }
    std::map<std::string, std::size_t> depthOfLink; // links above which the chain is known to end
    for (const auto& start : parentOfLink) {
        std::vector<std::string> path;
        std::set<std::string> onPath;
        std::size_t depthAbove = 0;
        for (auto at = parentOfLink.find(start.first); at != parentOfLink.end(); at = parentOfLink.find(at->second)) {
            if (const auto known = depthOfLink.find(at->first); known != depthOfLink.end()) {
                depthAbove = known->second;
                break;
            }
            if (!onPath.insert(at->first).second) {
                throw std::runtime_error("URDF joints form a loop through link " + at->first);
            }
            path.push_back(at->first);
        }
        if (depthAbove + path.size() > kMaxChainLinks) {
            throw std::runtime_error("URDF chain through link " + start.first + " is deeper than " +
                                     std::to_string(kMaxChainLinks) + " links");
        }
        for (auto link = path.rbegin(); link != path.rend(); ++link) {
            depthOfLink.emplace(*link, ++depthAbove);
        }
    }
}

// The system URDF parser hands some error messages made of the document's own text (a name, a
// malformed number) to console_bridge as the printf format, so a "%s" or "%n" there would read or
// write arbitrary memory. So the parser never sees a '%': each stands in as a byte that XML does
// not allow and that begins no directive, and the names the model keeps get their '%' back. This
// holds whatever else in the process sets the parser's log level, so the level is left alone and
// the parser's messages reach the log, a '%' of the document shown as that byte.
constexpr char kPercentStandIn = '\x1a';

// Whether any attribute value or text of the document holds c, character references resolved.
bool valuesHold(const TiXmlDocument& document, char c)
{
    class Finder : public TiXmlVisitor {
    public:
        explicit Finder(char c) : c_(c) {}
        bool VisitEnter(const TiXmlElement&, const TiXmlAttribute* attribute) override
        {
            for (; attribute && !found; attribute = attribute->Next()) {
                found = attribute->ValueStr().find(c_) != std::string::npos;
            }
            return !found;
        }
        bool Visit(const TiXmlText& text) override
        {
            found = text.ValueStr().find(c_) != std::string::npos;
            return !found;
        }
        bool found = false;

    private:
        char c_;
    } finder(c);
    document.Accept(&finder);
    return finder.found;
}

// The text the parser gets: xml (which `document` holds as read) with each '%' replaced by the
// stand-in. A document that holds the stand-in itself, or writes a '%' as a character reference
// (which the parser would resolve), is refused.
std::string parserText(const std::string& xml, const TiXmlDocument& document)
{
    if (xml.find(kPercentStandIn) != std::string::npos || valuesHold(document, kPercentStandIn)) {
        throw std::runtime_error("URDF document holds the byte 0x1A, which XML does not allow");
    }
    std::string text = xml;
    std::replace(text.begin(), text.end(), '%', kPercentStandIn);
    TiXmlDocument parsed;
    parsed.Parse(text.c_str());
    if (valuesHold(parsed, '%')) {
        throw std::runtime_error("URDF document writes a % as a character reference");
    }
    return text;
}

// A name the parser read, as the document wrote it.
std::string documentName(std::string name)
{
    std::replace(name.begin(), name.end(), kPercentStandIn, '%');
    return name;
}

class TreeBuilder {
public:
    TreeBuilder(const urdf::ModelInterface& urdf, Model& model) : urdf_(urdf), model_(model) {}

    void visit(const urdf::Link& link, JointIndex parentJoint, const Transform& linkInJoint, FrameIndex linkFrame)
    {
        std::vector<std::pair<std::string, urdf::JointSharedPtr>> children;
        for (const urdf::JointSharedPtr& joint : link.child_joints) {
            children.emplace_back(documentName(joint->name), joint);
        }
        std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, joint] : children) {
            const urdf::LinkConstSharedPtr child = urdf_.getLink(joint->child_link_name);
            if (!child) {
                throw std::runtime_error("URDF joint " + name + " has no child link");
            }
            const std::string childName = documentName(child->name);
            const Transform placement = linkInJoint * toTransform(joint->parent_to_joint_origin_transform);
            switch (joint->type) {
            case urdf::Joint::REVOLUTE: {
                if (!joint->limits) {
                    throw std::runtime_error("URDF revolute joint " + name + " has no limits");
                }
                const Eigen::Vector3d axis(joint->axis.x, joint->axis.y, joint->axis.z);
                const JointIndex index = model_.addRevoluteJoint(parentJoint, name, placement, axis,
                                                                 joint->limits->lower, joint->limits->upper);
                const FrameIndex jointFrame =
                    model_.addFrame({name, index, linkFrame, Transform::identity(), FrameType::Joint});
                const FrameIndex body =
                    model_.addFrame({childName, index, jointFrame, Transform::identity(), FrameType::Body});
                visit(*child, index, Transform::identity(), body);
                break;
            }
            case urdf::Joint::FIXED: {
                const FrameIndex jointFrame =
                    model_.addFrame({name, parentJoint, linkFrame, placement, FrameType::FixedJoint});
                const FrameIndex body =
                    model_.addFrame({childName, parentJoint, jointFrame, placement, FrameType::Body});
                visit(*child, parentJoint, placement, body);
                break;
            }
            default:
                throw UnsupportedJointError("URDF joint " + name + ": only revolute and fixed joints are supported");
            }
        }
    }

private:
    const urdf::ModelInterface& urdf_;
    Model& model_;
};

} // namespace

Model buildModelFromUrdfString(const std::string& xml)
{
    TiXmlDocument document;
    document.Parse(xml.c_str());
    refuseJointsThatAreNotATree(document);
    const urdf::ModelInterfaceSharedPtr urdf = urdf::parseURDF(parserText(xml, document));
    if (!urdf || !urdf->getRoot()) {
        throw std::runtime_error("URDF parse failed");
    }
    Model model;
    model.frames.push_back({"universe", 0, 0, Transform::identity(), FrameType::FixedJoint});
    const urdf::LinkConstSharedPtr root = urdf->getRoot();
    const FrameIndex rootFrame =
        model.addFrame({documentName(root->name), 0, 0, Transform::identity(), FrameType::Body});
    TreeBuilder(*urdf, model).visit(*root, 0, Transform::identity(), rootFrame);
    return model;
}

Model buildModelFromUrdfFile(const std::string& path)
{
    std::string text;
    switch (readFileBytes(path, &text)) {
    case FileRead::CannotOpen: throw std::runtime_error(path + ": cannot open URDF file");
    case FileRead::CannotRead: throw std::runtime_error(path + ": cannot read URDF file");
    case FileRead::Done: break;
    }
    try {
        return buildModelFromUrdfString(text);
    } catch (const UnsupportedJointError& e) {
        throw UnsupportedJointError(path + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace kin
