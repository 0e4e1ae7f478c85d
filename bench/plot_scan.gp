# Time per file against tree size, one line per contender, from the table that
# `bench/scan_bench.sh plot` writes: one block per contender, its title on the block's first
# line, then "files microseconds_per_file" rows.
#   gnuplot -e "data='FILE'; out='PNG'; blocks=N" bench/plot_scan.gp
set terminal pngcairo noenhanced size 1200,650 font ",11"
set output out
set title "Whole-tree pass, hot page cache: wall time per file"
set logscale xy
set xlabel "tree size (files)"
set ylabel "wall time per file (microseconds)"
set grid xtics ytics mxtics mytics
set key outside right top
set pointsize 1.2
plot for [i=0:blocks-1] data index i using 1:2 with linespoints lw 2 title columnheader(1)
