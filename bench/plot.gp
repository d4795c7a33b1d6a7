# The benchmark's plot, from results.csv: time against number of files for the launcher (its wait
# taken off) and the baseline, and the peak memory of both. Run from anywhere: gnuplot bench/plot.gp
dir = system("dirname " . ARG0)
data = dir . "/results.csv"
set terminal pngcairo size 1100,480 font "sans,10"
set output dir . "/plot.png"
set datafile separator ","
set key top left
set grid
set multiplot layout 1,2

set title "Time under Wine (launcher: less its 3 s wait)"
set xlabel "files in the update"
set ylabel "seconds"
set format x "%.0s%c"
plot data skip 1 using (strcol(1) eq "update" ? $2 : NaN):6 with linespoints lw 2 pt 7 lc rgb "#c0392b" title "launcher, update", \
     data skip 1 using (strcol(1) eq "update" ? $2 : NaN):7 with linespoints lw 2 pt 5 lc rgb "#2471a3" title "baseline, update", \
     data skip 1 using (strcol(1) eq "fresh" ? $2 : NaN):6 with linespoints lw 1 dt 2 pt 6 lc rgb "#c0392b" title "launcher, fresh installation", \
     data skip 1 using (strcol(1) eq "fresh" ? $2 : NaN):7 with linespoints lw 1 dt 2 pt 4 lc rgb "#2471a3" title "baseline, fresh installation"

set title "Peak memory (max RSS of the Wine process)"
set ylabel "MiB"
plot data skip 1 using (strcol(1) eq "update" ? $2 : NaN):($9 / 1024) with linespoints lw 2 pt 7 lc rgb "#c0392b" title "launcher, update", \
     data skip 1 using (strcol(1) eq "update" ? $2 : NaN):($10 / 1024) with linespoints lw 2 pt 5 lc rgb "#2471a3" title "baseline, update", \
     data skip 1 using (strcol(1) eq "update" ? $2 : NaN):($11 / 1024) with lines lw 1 dt 3 lc rgb "#555555" title "launcher's allowance"
unset multiplot
