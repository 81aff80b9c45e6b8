#pragma once

/** The columns and rows of the wall for a number of panels in an area: the shape whose cells
    come closest to 16:10 (the full panel's own shape), so that panels read as well as they can
    at any window shape.

    Every column count from one to the number of panels is tried, with as many rows as that
    needs; the shape of the panels in the cells (each a cell less the margin between panels) is
    compared with 16:10 on a logarithmic scale (a cell twice too wide
    is as far off as one twice too tall). On a tie the fewer columns win. Pure: no component.
*/
struct GridShape
{
    static constexpr double preferredCellAspect = 16.0 / 10.0;   // width over height

    int columns = 1;
    int rows = 1;

    /** The shape for numPanels panels in an area of width x height pixels, each panel its cell
        less panelMargin in width and in height. At least one panel's room; an empty area is
        taken as one of the preferred shape. */
    static GridShape forPanels (int numPanels, double width, double height, double panelMargin = 0.0) noexcept;

    bool operator== (const GridShape& other) const noexcept   { return columns == other.columns && rows == other.rows; }
    bool operator!= (const GridShape& other) const noexcept   { return ! operator== (other); }
};
