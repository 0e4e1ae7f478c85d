// The 27 weighted patterns of the heuristic table, one rule each, as regular expressions
// without case: the rule set that bench/yara_bench.sh runs through the scan and through
// `yara -r`.

rule Pattern_01 {
  meta:
    description = "可疑代码混淆"
  strings:
    $p = /eval\s*\(\s*base64_decode/ nocase
  condition:
    $p
}

rule Pattern_02 {
  meta:
    description = "Base64编码"
  strings:
    $p = /base64_decode\s*\(/ nocase
  condition:
    $p
}

rule Pattern_03 {
  meta:
    description = "系统命令注入"
  strings:
    $p = /System\s*\(\s*\$/ nocase
  condition:
    $p
}

rule Pattern_04 {
  meta:
    description = "命令执行"
  strings:
    $p = /exec\s*\(/ nocase
  condition:
    $p
}

rule Pattern_05 {
  meta:
    description = "Shell执行"
  strings:
    $p = /shell_exec/ nocase
  condition:
    $p
}

rule Pattern_06 {
  meta:
    description = "程序执行"
  strings:
    $p = /passthru/ nocase
  condition:
    $p
}

rule Pattern_07 {
  meta:
    description = "十六进制编码"
  strings:
    $p = /\\x[0-9a-f]{2}/ nocase
  condition:
    $p
}

rule Pattern_08 {
  meta:
    description = "URL编码"
  strings:
    $p = /%[0-9a-f]{2}/ nocase
  condition:
    $p
}

rule Pattern_09 {
  meta:
    description = "嵌入式脚本"
  strings:
    $p = /<script[^>]*>.*<\/script>/ nocase
  condition:
    $p
}

rule Pattern_10 {
  meta:
    description = "事件触发器"
  strings:
    $p = /onerror\s*=/ nocase
  condition:
    $p
}

rule Pattern_11 {
  meta:
    description = "事件触发器"
  strings:
    $p = /onload\s*=/ nocase
  condition:
    $p
}

rule Pattern_12 {
  meta:
    description = "JavaScript协议"
  strings:
    $p = /javascript:/ nocase
  condition:
    $p
}

rule Pattern_13 {
  meta:
    description = "ActiveX对象"
  strings:
    $p = /CreateObject/ nocase
  condition:
    $p
}

rule Pattern_14 {
  meta:
    description = "WScript对象"
  strings:
    $p = /WScript\.Shell/ nocase
  condition:
    $p
}

rule Pattern_15 {
  meta:
    description = "命令行执行"
  strings:
    $p = /cmd\.exe/ nocase
  condition:
    $p
}

rule Pattern_16 {
  meta:
    description = "PowerShell执行"
  strings:
    $p = /powershell/ nocase
  condition:
    $p
}

rule Pattern_17 {
  meta:
    description = "注册表操作"
  strings:
    $p = /\\registry/ nocase
  condition:
    $p
}

rule Pattern_18 {
  meta:
    description = "系统注册表"
  strings:
    $p = /HKEY_LOCAL_MACHINE/ nocase
  condition:
    $p
}

rule Pattern_19 {
  meta:
    description = "禁用任务管理器"
  strings:
    $p = /DisableTaskMgr/ nocase
  condition:
    $p
}

rule Pattern_20 {
  meta:
    description = "禁用注册表"
  strings:
    $p = /DisableRegEdit/ nocase
  condition:
    $p
}

rule Pattern_21 {
  meta:
    description = "互斥体创建"
  strings:
    $p = /Mutant/ nocase
  condition:
    $p
}

rule Pattern_22 {
  meta:
    description = "进程操作"
  strings:
    $p = /OpenProcess/ nocase
  condition:
    $p
}

rule Pattern_23 {
  meta:
    description = "远程线程"
  strings:
    $p = /CreateRemoteThread/ nocase
  condition:
    $p
}

rule Pattern_24 {
  meta:
    description = "内存操作"
  strings:
    $p = /VirtualAlloc/ nocase
  condition:
    $p
}

rule Pattern_25 {
  meta:
    description = "进程内存写入"
  strings:
    $p = /WriteProcessMemory/ nocase
  condition:
    $p
}

rule Pattern_26 {
  meta:
    description = "API函数调用"
  strings:
    $p = /GetProcAddress/ nocase
  condition:
    $p
}

rule Pattern_27 {
  meta:
    description = "动态加载"
  strings:
    $p = /LoadLibrary/ nocase
  condition:
    $p
}
