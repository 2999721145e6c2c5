# An array of 2000 objects with float fields (position, velocity, mass) moved by a function
# over 600 steps under gravity and drag, bouncing off the floor.
class Particle:
    __slots__ = ("x", "y", "vx", "vy", "mass", "bounces")

    def __init__(self, i):
        self.x = i * 0.5
        self.y = 10.0 + i % 17
        self.vx = i % 11 - 5.0
        self.vy = i % 7 * 0.25
        self.mass = 1.0 + i % 5
        self.bounces = 0


def move(p, dt):
    p.vy -= 9.81 * dt
    p.vx *= 1.0 - 0.01 * dt / p.mass
    p.x += p.vx * dt
    p.y += p.vy * dt
    if p.y < 0.0:
        p.y = -p.y
        p.vy = -p.vy * 0.8
        p.bounces += 1


def main():
    a = [Particle(i) for i in range(2000)]
    dt = 0.01
    for _ in range(600):
        for p in a:
            move(p, dt)
    sx = sum(p.x for p in a)
    sy = sum(p.y for p in a)
    bounces = sum(p.bounces for p in a)
    print("%.6f %.6f %d" % (sx, sy, bounces))
    print("%.6f %.6f" % (a[7].x, a[1999].vy))


main()
