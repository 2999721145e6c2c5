-- An array of 2000 tables with float fields (position, velocity, mass) moved by a function
-- over 600 steps under gravity and drag, bouncing off the floor.
local function move(p, dt)
  p.vy = p.vy - 9.81 * dt
  p.vx = p.vx * (1.0 - 0.01 * dt / p.mass)
  p.x = p.x + p.vx * dt
  p.y = p.y + p.vy * dt
  if p.y < 0.0 then
    p.y = -p.y
    p.vy = -p.vy * 0.8
    p.bounces = p.bounces + 1
  end
end

local n = 2000
local a = {}
for i = 0, n - 1 do
  a[i + 1] = {
    x = i * 0.5,
    y = 10.0 + i % 17,
    vx = i % 11 - 5.0,
    vy = i % 7 * 0.25,
    mass = 1.0 + i % 5,
    bounces = 0,
  }
end
local dt = 0.01
for _ = 1, 600 do
  for i = 1, n do
    move(a[i], dt)
  end
end
local sx, sy, bounces = 0.0, 0.0, 0
for i = 1, n do
  sx = sx + a[i].x
  sy = sy + a[i].y
  bounces = bounces + a[i].bounces
end
print(string.format("%.6f %.6f %d", sx, sy, bounces))
print(string.format("%.6f %.6f", a[8].x, a[2000].vy))
