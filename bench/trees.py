# Binary trees: trees of depth 4 to 14 built recursively, walked to count their nodes and
# dropped, many of the small ones; one tree of depth 14 lives through all of it.
class Node:
    __slots__ = ("depth", "left", "right")

    def __init__(self, depth):
        self.depth = depth
        if depth > 0:
            self.left = Node(depth - 1)
            self.right = Node(depth - 1)


def check(node):
    if node.depth == 0:
        return 1
    return 1 + check(node.left) + check(node.right)


def main():
    max_depth = 14
    long_lived = Node(max_depth)
    for depth in range(4, max_depth + 1, 2):
        iterations = 1 << (max_depth - depth + 4)
        nodes = 0
        for _ in range(iterations):
            tree = Node(depth)
            nodes += check(tree)
            del tree
        print("%d trees of depth %d, %d nodes" % (iterations, depth, nodes))
    print("long lived tree of depth %d, %d nodes" % (max_depth, check(long_lived)))


main()
