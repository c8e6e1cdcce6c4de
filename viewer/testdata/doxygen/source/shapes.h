/// \file shapes.h
/// Two shapes and their areas.

/// A shape's kind.
enum class Kind { kCircle, kSquare };

/// A circle by its radius.
class Circle {
 public:
  /// Its area.
  double Area() const;
  /// Its radius.
  double radius;
};

/// A square by its side.
class Square {
 public:
  /// Its area.
  double Area() const;
  /// Scales the side by `factor`.
  void Scale(double factor);
};

/// The area of both shapes.
double TotalArea(const Circle& c, const Square& s);
