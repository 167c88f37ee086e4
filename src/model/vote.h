// A joint vote: a 3D position (in a leaf: the offset from the pixel to the
// joint) and a weight. Sixteen bytes, the same layout as a vote in a tree file.
#ifndef MOUSE_POSE_MODEL_VOTE_H_
#define MOUSE_POSE_MODEL_VOTE_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>

struct Vote {
  Ogre::Vector3 position;
  float weight;
};
static_assert(sizeof(Vote) == 16, "a vote is 16 bytes on disk and in memory");

typedef std::vector<Vote> VoteVec;

#endif  // MOUSE_POSE_MODEL_VOTE_H_
