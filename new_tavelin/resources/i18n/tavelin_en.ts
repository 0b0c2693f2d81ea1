<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tavelin</name>
    <message>
        <source>用户名为空</source>
        <translation>The user name is empty</translation>
    </message>
    <message>
        <source>用户名过长</source>
        <translation>The user name is too long</translation>
    </message>
    <message>
        <source>非法用户名</source>
        <translation>Invalid user name</translation>
    </message>
    <message>
        <source>该用户名为系统保留名称</source>
        <translation>This user name is reserved by the system</translation>
    </message>
    <message>
        <source>无法创建用户目录: %1</source>
        <translation>Cannot create the user folder: %1</translation>
    </message>
    <message>
        <source>该用户名称已存在</source>
        <translation>This user name already exists</translation>
    </message>
    <message>
        <source>用户目录不存在或不可修改</source>
        <translation>The user folder does not exist or cannot be changed</translation>
    </message>
    <message>
        <source>无法重命名用户，请检查目录权限</source>
        <translation>Cannot rename the user; check the folder permissions</translation>
    </message>
    <message>
        <source>无法备份用户数据，用户未删除</source>
        <translation>Cannot back up the user data; the user was not deleted</translation>
    </message>
    <message>
        <source>请先停止当前操作</source>
        <translation>Stop the current operation first</translation>
    </message>
    <message>
        <source>默认用户需要保留</source>
        <translation>The default user must be kept</translation>
    </message>
    <message>
        <source>请先切换到其他用户</source>
        <translation>Switch to another user first</translation>
    </message>
    <message>
        <source>请先切换到其他用户并停止当前操作</source>
        <translation>Switch to another user and stop the current operation first</translation>
    </message>
    <message>
        <source>请先停止当前操作，再切换用户</source>
        <translation>Stop the current operation before switching users</translation>
    </message>
    <message>
        <source>无法启用用户，请检查用户数据目录权限</source>
        <translation>Cannot enable a user; check the permissions of the user data folder</translation>
    </message>
    <message>
        <source>壳已就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>手型 → %1</source>
        <translation>Hand style → %1</translation>
    </message>
    <message>
        <source>全身点线模式中，仅点线手可用</source>
        <translation>In whole-body stick mode only the stick hand is available</translation>
    </message>
    <message>
        <source>传感器页面 → %1</source>
        <translation>Sensor page → %1</translation>
    </message>
    <message>
        <source>串口: %1 个</source>
        <translation>Serial ports: %1</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start-up</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>重启失败</source>
        <translation>Restart failed</translation>
    </message>
    <message>
        <source>无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。</source>
        <translation>Tavelin could not restart by itself. Please open it again; the chosen language has been saved.</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
